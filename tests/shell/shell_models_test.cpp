// A newcomer installs a model from the models panel of the real application:
// copied from the development folder, or downloaded from a server on this
// machine. The install goes through the real core (copy or curl, SHA-256,
// rename), the guide moves on by itself, and the model then transcribes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include "models/model_files.hpp"
#include "tests/model_install/loopback_file_server.hpp"
#include "tests/shell/desktop_session.hpp"
#include "tools/synthetic_model.hpp"

namespace dorvel::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kAnswer = " Installed from the panel.";

enum class Source { DevelopmentCopy, LoopbackDownload };

void PrintTo(Source source, std::ostream* out) {
  *out << (source == Source::DevelopmentCopy ? "development copy" : "loopback download");
}

std::string sha256_of(const std::filesystem::path& file) { return sha256_file(file).value(); }

// Runs `script` in the page until it returns true, or gives up.
bool page_until(DriverSession& app, const std::string& script, std::chrono::milliseconds timeout = 30s) {
  return wait_until(
      [&] {
        auto value = app.run(script);
        return value && *value == true;
      },
      timeout);
}

class ModelsPanel : public ::testing::TestWithParam<Source> {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      if (desktop_required()) FAIL() << "DISPLAY is not set but the desktop test environment is required";
      GTEST_SKIP() << "no display (source scripts/test-env.sh; test_env_start)";
    }
    // A deterministic model of our own under a name no one else uses: the
    // catalogue of this run points the quality preset's model at it.
    file_name_ = fmt::format("ggml-dorvel-panel-test-{}.bin", ::getpid());
    model_ = work_ / file_name_;
    tools::SyntheticModelOptions options;
    options.answer_text = kAnswer;
    ASSERT_TRUE(tools::write_synthetic_model(model_, options));
    std::string url = "http://127.0.0.1:9/unused.bin";
    if (GetParam() == Source::DevelopmentCopy) {
      development_ = std::filesystem::path(DORVEL_SOURCE_DIR) / "external" / "whisper.cpp" / "models" / file_name_;
      std::filesystem::create_directories(development_.parent_path());
      std::filesystem::copy_file(model_, development_, std::filesystem::copy_options::overwrite_existing);
    } else {
      // Served in pieces with pauses, so the panel has progress to show.
      server_.serve("/" + file_name_, {read_file(model_), 256 * 1024, 100ms});
      url = server_.url("/" + file_name_);
    }
    write_file(work_ / "catalogue.json",
               Json{{"models",
                     {{{"key", "quality"},
                       {"fileName", file_name_},
                       {"url", url},
                       {"sha256", sha256_of(model_)},
                       {"size", std::filesystem::file_size(model_)}}}}}
                   .dump());
    auto started = DriverSession::start({.args = {"--model-catalogue=" + (work_ / "catalogue.json").string()}});
    ASSERT_TRUE(started.has_value()) << started.error();
    app_ = std::move(*started);
  }

  void TearDown() override {
    app_.reset();
    if (!development_.empty()) std::filesystem::remove(development_);
  }

  TempDir work_;
  std::string file_name_;
  std::filesystem::path model_;
  std::filesystem::path development_;
  LoopbackFileServer server_;
  std::unique_ptr<DriverSession> app_;
};

TEST_P(ModelsPanel, InstallsTheModelAndTheGuideReachesReady) {
  DriverSession& app = *app_;
  const bool copy = GetParam() == Source::DevelopmentCopy;

  auto listening = app.run(
      "window.__phases = [];"
      "await window.dorvelNative.listen('model-download-progress', p => window.__phases.push(p.phase));"
      "return true;");
  ASSERT_TRUE(listening) << listening.error();
  if (copy) {
    // A copy in the development folder already counts as usable, so the
    // guide, finding everything ready, is done at once and gives way to the
    // dictation screen; the panel offers to copy the model into the data
    // folder, where it stays when the checkout goes.
    ASSERT_TRUE(page_until(app, "return document.querySelector('[data-testid=record]') !== null && document.querySelector('[data-step]') === null;"))
        << "the guide did not take the development copy";
    auto opened = app.run(
        "document.querySelectorAll('.nav-item')[1].click();"
        "await new Promise(r => setTimeout(r, 300));"
        "document.querySelector('[data-testid=models-summary]').click();"
        "return true;");
    ASSERT_TRUE(opened) << opened.error();
  } else {
    // A fresh data folder: the guide asks for a model and leads to the panel.
    ASSERT_TRUE(page_until(app, "return document.querySelector('[data-step=model]') !== null;"))
        << "the guide never showed its model step";
    auto opened = app.run("document.querySelector('[data-testid=onboarding-open-models]').click(); return true;");
    ASSERT_TRUE(opened) << opened.error();
  }

  // The models panel, open at the preset's model, offers to install it.
  const std::string action = "document.querySelector('[data-testid=model-action-quality]')";
  const std::string label = copy ? "Prepare" : "Download";
  ASSERT_TRUE(page_until(app, fmt::format("const b = {}; return b !== null && b.textContent === '{}' && !b.disabled;",
                                          action, label)))
      << "no enabled " << label << " button for the model";
  auto clicked = app.run(fmt::format("{}.click(); return true;", action));
  ASSERT_TRUE(clicked) << clicked.error();
  if (!copy) {
    // While the download runs, the panel shows it.
    EXPECT_TRUE(page_until(app,
                           "const p = document.querySelector('[data-testid=model-progress]');"
                           "return p !== null && /^Downloading [1-9]\\d?% · /.test(p.textContent);",
                           20s))
        << "no download progress on the panel";
  }

  // Installed: the row says so where the user is; back on the home section
  // the guide has moved on by itself, and everything is in place.
  ASSERT_TRUE(page_until(app,
                         "const b = document.querySelector('[data-testid=model-row-quality] .badge');"
                         "return b !== null && b.textContent === 'Ready';",
                         60s))
      << "the row never said the model is ready";
  ASSERT_TRUE(app.run("document.querySelectorAll('.nav-item')[0].click(); return true;"));
  // The guide that was worked through shows its last card; one done at once has gone.
  ASSERT_TRUE(page_until(app,
                         copy ? "return document.querySelector('[data-testid=record]') !== null;"
                              : "return document.querySelector('[data-step=ready]') !== null;",
                         60s))
      << "the guide did not reach ready; step: "
      << app.run("const s = document.querySelector('[data-step]'); return s ? s.dataset.step : document.body.innerText;")
             .value_or("?");
  auto phases = app.run("return window.__phases;");
  ASSERT_TRUE(phases);
  ASSERT_FALSE(phases->empty());
  EXPECT_EQ((*phases)[0], copy ? "copying" : "downloading") << *phases;
  EXPECT_EQ(phases->back(), "complete") << *phases;
  EXPECT_NE(std::find(phases->begin(), phases->end(), "validating"), phases->end()) << *phases;

  const auto installed = app.app_data_dir() / "models" / file_name_;
  ASSERT_TRUE(std::filesystem::exists(installed));
  EXPECT_EQ(sha256_of(installed), sha256_of(model_));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(installed).replace_extension("download")));
  auto status = app.run("return (await window.dorvelNative.invoke('model_statuses'))[1];");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["source"], "app-data");
  EXPECT_EQ((*status)["exists"], true);

  // Usable: the installed model transcribes, through the application's own whisper-server.
  auto sample = std::filesystem::path(DORVEL_SOURCE_DIR) / "external" / "whisper.cpp" / "samples" / "jfk.wav";
  ASSERT_TRUE(std::filesystem::exists(sample)) << "the whisper.cpp sample is missing (scripts/whisper-cpp.sh)";
  auto transcribed = app.run(fmt::format(
      "return (await window.dorvelNative.invoke('transcribe_file', {{audioPath: {}, modelMode: 'quality',"
      " useGpu: false, language: 'en', prompt: ''}})).transcript;",
      Json(sample.string()).dump()));
  ASSERT_TRUE(transcribed) << transcribed.error();
  EXPECT_EQ(*transcribed, "Installed from the panel.");
}

INSTANTIATE_TEST_SUITE_P(Sources, ModelsPanel, ::testing::Values(Source::DevelopmentCopy, Source::LoopbackDownload),
                         [](const auto& info) {
                           return info.param == Source::DevelopmentCopy ? "FromTheDevelopmentFolder"
                                                                        : "DownloadedFromThisMachine";
                         });

}  // namespace
}  // namespace dorvel::testing
