// Against the real whisper.cpp programs (scripts/whisper-cpp.sh builds them)
// with tiny synthetic models, so the whole load, health, inference and
// fallback road runs as in the application.
#include <signal.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "audio/samples.hpp"
#include "app/app_state.hpp"
#include "core/text.hpp"
#include "core/private_files.hpp"
#include "tests/transcription/engine_fixtures.hpp"
#include "transcription/file_transcription.hpp"
#include "transcription/http_client.hpp"
#include "transcription/limits.hpp"
#include "transcription/pipeline.hpp"
#include "transcription/server_manager.hpp"
#include "tools/synthetic_model.hpp"

namespace dorvel {
namespace {

using namespace std::chrono_literals;
using testing::TestApp;
using testing::test_whisper_dir;

struct RealEngine {
  RealEngine() {
    testing::install_real_programs(t);
    wav = t.root.path() / "speech.wav";
    EXPECT_TRUE(write_mono_wav(wav, samples));
  }
  std::expected<TranscribeResponse, std::string> transcribe(const std::string& key, bool gpu, const std::string& language) {
    return transcribe_recorded_samples(t.app, t.state().whisper_server, t.transcription, samples, wav, key, gpu, language, "", std::nullopt, std::nullopt);
  }
  pid_t server_pid() {
    auto slot = t.state().whisper_server.lock();
    return slot && (*slot)->has_value() ? (**slot)->child.pid() : -1;
  }
  TestApp t;
  std::vector<float> samples = testing::sine(32000, 0.1f);
  std::filesystem::path wav;
};

TEST(RealWhisper, ServerAndCliBothAnswerTheDeterministicModelsText) {
  DORVEL_REQUIRE_WHISPER_PROGRAMS();
  RealEngine engine;
  testing::install_synthetic_model(engine.t, "fast", " Hello world.");

  auto served = engine.transcribe("fast", false, "en");
  ASSERT_TRUE(served) << served.error();
  EXPECT_EQ(served->transcript, "Hello world.");
  EXPECT_TRUE(served->command.starts_with("whisper-server http://127.0.0.1:")) << served->command;

  auto cli = transcribe_audio_path(engine.t.app, engine.t.transcription, engine.wav, "fast", false, "en", "Dictation prompt");
  ASSERT_TRUE(cli) << cli.error();
  EXPECT_EQ(cli->transcript, "Hello world.");
  EXPECT_TRUE(cli->command.starts_with((test_whisper_dir(engine.t) / "build/bin/whisper-cli").string() + " -ng -l en"));
}

TEST(RealWhisper, OneServerServesRepeatedRequestsAndIsReplacedOnChange) {
  DORVEL_REQUIRE_WHISPER_PROGRAMS();
  RealEngine engine;
  testing::install_synthetic_model(engine.t, "fast", " Hello world.");
  testing::install_synthetic_model(engine.t, "medium", " Привіт, світе.");

  ASSERT_TRUE(engine.transcribe("fast", true, "uk"));
  const pid_t first = engine.server_pid();
  // Guards the comparisons that follow: without a server the id would be -1 both times and would
  // look like a reused process.
  ASSERT_GT(first, 0);
  auto again = engine.transcribe("fast", true, "uk");
  ASSERT_TRUE(again);
  EXPECT_EQ(engine.server_pid(), first);
  EXPECT_TRUE(again->command.starts_with("whisper-server "));

  pid_t previous = first;
  struct Change {
    const char* key;
    bool gpu;
    const char* language;
    const char* text;
  };
  // Each entry differs from the one before it in a single setting: first the language (the server
  // was started with "uk"), then the GPU, then the model. A missed setting therefore shows up as
  // an unchanged process id in its own step.
  for (const Change& change : {Change{"fast", true, "en", "Hello world."}, Change{"fast", false, "en", "Hello world."},
                               Change{"medium", false, "en", "Привіт, світе."}}) {
    auto response = engine.transcribe(change.key, change.gpu, change.language);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->transcript, change.text);
    EXPECT_TRUE(response->command.starts_with("whisper-server ")) << response->command;
    EXPECT_NE(engine.server_pid(), previous) << change.key << " " << change.gpu << " " << change.language;
    // The old server has to be gone by the time the new answer is returned, so two models are not
    // left loaded side by side.
    EXPECT_FALSE(testing::process_exists(previous));
    previous = engine.server_pid();
  }
}

TEST(RealWhisper, AKilledServerIsNoticedAndReplaced) {
  DORVEL_REQUIRE_WHISPER_PROGRAMS();
  RealEngine engine;
  testing::install_synthetic_model(engine.t, "fast", " Hello world.");
  ASSERT_TRUE(engine.transcribe("fast", true, "uk"));
  const pid_t killed = engine.server_pid();
  ASSERT_EQ(::kill(killed, SIGKILL), 0);
  // Gives the system a moment to end the process, so the next request meets a dead server and not
  // a dying one.
  std::this_thread::sleep_for(100ms);

  auto response = engine.transcribe("fast", true, "uk");
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->transcript, "Hello world.");
  EXPECT_TRUE(response->command.starts_with("whisper-server ")) << "served by the replacement, not the fallback";
  EXPECT_NE(engine.server_pid(), killed);
}

TEST(RealWhisper, AServerThatCannotStartFallsBackToWhisperCli) {
  DORVEL_REQUIRE_WHISPER_PROGRAMS();
  RealEngine engine;
  engine.t.transcription.limits = TranscriptionLimits{.server_start = 1500ms};
  auto model = testing::install_synthetic_model(engine.t, "fast", " Hello world.");
  auto server = test_whisper_dir(engine.t) / "build/bin/whisper-server";
  std::filesystem::remove(server);
  testing::write_file(server, "#!/bin/sh\necho 'error: failed to bind' >&2\nexit 1\n");
  std::filesystem::permissions(server, std::filesystem::perms::owner_all);

  auto outcome = transcribe_audio_with_fallback(engine.t.app, engine.t.state().whisper_server, engine.t.transcription, test_whisper_dir(engine.t), model, engine.wav, "fast", true,
                                                "uk", "");
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->transcript, "Hello world.");
  EXPECT_TRUE(outcome->command.starts_with((test_whisper_dir(engine.t) / "build/bin/whisper-cli").string()));
}

TEST(RealWhisper, ADamagedModelIsNamedWithAdviceToReinstallIt) {
  DORVEL_REQUIRE_WHISPER_PROGRAMS();
  RealEngine engine;
  // 4096 bytes of "x" pass the check that the file exists but are not a model, so the failure
  // comes from the real loader.
  auto model = testing::install_model(engine.t, "fast", std::string(4096, 'x'));
  // A local slot is enough here, as ensure_whisper_server works on a plain optional and takes no
  // lock. Being declared after the engine, it is destroyed before the engine's folder.
  std::optional<WhisperServer> slot;
  auto result = ensure_whisper_server(slot, test_whisper_dir(engine.t), model, false, "uk");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with(
      fmt::format("whisper-server exited while starting (exit status: 3). The model file {} could not be loaded; it may "
                  "be damaged or incomplete. Reinstall the model.\n\nCommand:\n",
                  model.string())))
      << result.error();
  // The loader's own words must be carried into the error along with the advice.
  EXPECT_NE(result.error().find("bad magic"), std::string::npos) << result.error();
}

TEST(RealWhisper, RandomWeightsLoadAndReportHealthy) {
  DORVEL_REQUIRE_WHISPER_PROGRAMS();
  RealEngine engine;
  // No answer text is given, so what the model would say cannot be predicted; the test stops at
  // loading and health.
  auto model = testing::install_synthetic_model(engine.t, "fast");
  std::optional<WhisperServer> slot;
  auto endpoint = ensure_whisper_server(slot, test_whisper_dir(engine.t), model, false, "uk");
  ASSERT_TRUE(endpoint) << endpoint.error();
  EXPECT_TRUE(whisper_server_is_healthy(*endpoint));
  // The real server keeps its endpoints behind the private path.
  auto outside = send_whisper_server_request(endpoint->port, "GET /health HTTP/1.1\r\nConnection: close\r\n\r\n",
                                             std::nullopt, 2000ms);
  // Some reply has to arrive, which rules out a dead server as the reason for the next check.
  ASSERT_TRUE(outside) << outside.error();
  // The parser refuses this reply, whereas the health check through the endpoint succeeded just
  // before on the same port.
  EXPECT_FALSE(parse_http_text_response(*outside));
}

// Environment entries for the servers this test starts (they inherit ours).
class ScopedEnv {
 public:
  // Servers copy the environment when they are started, so the object must be created before the
  // server and later changes do not reach it.
  explicit ScopedEnv(std::map<std::string, std::string> entries) {
    for (const auto& [key, value] : entries) {
      const char* old = std::getenv(key.c_str());
      // The old value is stored as a copy before setenv can invalidate the pointer. Map keys are
      // unique, so no entry is saved a second time with the new value in place of the old.
      saved_.emplace_back(key, old ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(key.c_str(), value.c_str(), 1);
    }
  }
  // Objects in one scope are destroyed in reverse order, so overlapping ones would still end with
  // the first saved values.
  ~ScopedEnv() {
    for (const auto& [key, old] : saved_) {
      if (old) {
        ::setenv(key.c_str(), old->c_str(), 1);
      } else {
        ::unsetenv(key.c_str());
      }
    }
  }

 private:
  // An empty optional means the variable was not set and has to be removed again.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Mesa's software Vulkan device (lavapipe): a Vulkan implementation that
// runs on the processor, so machines without a GPU still exercise the
// Vulkan path. whisper.cpp passes over CPU-type devices unless told to use
// one.
constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

// One environment to start the server in, with the text its log must contain and whether the note
// about falling back to the CPU must appear.
struct GpuCase {
  const char* name;
  std::map<std::string, std::string> env;
  const char* log_has;
  bool fallback_note;
};

TEST(RealWhisper, UseGpuAnswersOnAVulkanDeviceAndWithoutOne) {
  DORVEL_REQUIRE_WHISPER_PROGRAMS();
  if (!std::filesystem::exists(kLavapipeIcd)) {
    // Where the desktop setup is required, a missing driver is a failure; elsewhere the test is
    // skipped. Both macros return from the test at once.
    if (testing::desktop_required()) FAIL() << kLavapipeIcd << " is missing (mesa-vulkan-drivers)";
    GTEST_SKIP() << "no software Vulkan device (mesa-vulkan-drivers)";
  }
  const GpuCase cases[] = {
      // The loader finds no driver at all: the CPU, and a line that says so.
      {"no Vulkan device", {{"VK_ICD_FILENAMES", "/nonexistent/icd.json"}}, "no GPU found", true},
      {"software Vulkan device",
       {{"VK_ICD_FILENAMES", kLavapipeIcd}, {"GGML_VK_VISIBLE_DEVICES", "0"}},
       "using Vulkan0 backend",
       false},
  };
  for (const GpuCase& c : cases) {
    SCOPED_TRACE(c.name);
    RealEngine engine;
    testing::TempDir logs;
    ScopedEnv env(c.env);
    // A separate temporary folder per case keeps each server's log apart. It has to be set before
    // the server starts and still be in force when private_temp_dir is asked for the log below.
    ScopedEnv tmp({{"TMPDIR", logs.path().string()}});
    auto model = testing::install_synthetic_model(engine.t, "fast", " Hello world.");
    std::optional<WhisperServer> slot;
    // A software device compiles every Vulkan pipeline it meets: minutes
    // the first time on a machine, seconds once its shader cache holds them.
    auto endpoint = ensure_whisper_server(slot, test_whisper_dir(engine.t), model, true, "en", 120s);
    ASSERT_TRUE(endpoint) << endpoint.error();
    // The raw reply of the server comes back here, with its leading space, which is why the
    // comparison below trims it.
    auto text = request_server_transcription(*endpoint, engine.wav, "en", "", 600s);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(trim(*text), "Hello world.");

    // The name is made of this process's id and the server's port, so the endpoint is needed to
    // find the right log.
    auto log = testing::read_file(private_temp_dir().value() /
                                  fmt::format("quillet-whisper-server-{}-{}.log", ::getpid(), endpoint->port));
    EXPECT_NE(log.find(c.log_has), std::string::npos) << log;
    // Compares presence with the expected flag, so the note must be there without a device and
    // must be absent with one.
    EXPECT_EQ(log.find(kCpuFallbackNote) != std::string::npos, c.fallback_note) << log;
  }
}

TEST(RealWhisper, DorvelTranscribePrintsTheModelsTextForTheSpeechSample) {
  DORVEL_REQUIRE_WHISPER_PROGRAMS();
  // Two steps up from the folder of the programs, build/bin, lead to the checkout, which has the
  // samples folder.
  auto sample = testing::built_whisper_bin().parent_path().parent_path() / "samples" / "jfk.wav";
  ASSERT_TRUE(std::filesystem::exists(sample)) << sample;
  testing::TempDir home;
  tools::SyntheticModelOptions options;
  options.answer_text = " And so my fellow Americans.";
  // The program is run as a separate process with XDG_DATA_HOME set to this folder, so the model
  // has to lie under the application's id, in the file that the key "fast" stands for.
  auto model = home.path() / "app.dorvel.Dorvel" / "models" / "ggml-small.bin";
  std::filesystem::create_directories(model.parent_path());
  ASSERT_TRUE(tools::write_synthetic_model(model, options));
  const std::map<std::string, std::string> env = {{"XDG_DATA_HOME", home.path().string()}};

  auto plain = testing::run_dorvel({"transcribe", sample.string(), "--model", "fast", "--language", "en", "--cpu"}, env);
  EXPECT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(plain.out, "And so my fellow Americans.\n");
  // Counts in the private temporary folder that this process shares with the program it runs. The
  // exact numbers below hold only if no such WAV was there at the start.
  auto leftover_wavs = [] {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(private_temp_dir().value())) {
      count += entry.path().filename().string().starts_with("quillet-") && entry.path().extension() == ".wav";
    }
    return count;
  };
  EXPECT_EQ(leftover_wavs(), 0u) << "without --json the temporary WAV is removed";

  auto json = testing::run_dorvel({"transcribe", sample.string(), "--model", "fast", "--json"}, env);
  ASSERT_EQ(json.exit_code, 0) << json.err;
  Json reply = Json::parse(json.out);
  EXPECT_EQ(reply["transcript"], "And so my fellow Americans.");
  // The "model=" form belongs to the server's command; the CLI passes the model with "-m". Finding
  // it shows that the server answered.
  EXPECT_TRUE(reply["command"].get<std::string>().find("model=" + model.string()) != std::string::npos);
  // With --json the WAV is kept, because the reply hands its path to the caller. That one file is
  // also what raises the count below to 1.
  EXPECT_TRUE(std::filesystem::exists(reply["audio_path"].get<std::string>()));
  EXPECT_EQ(leftover_wavs(), 1u);
}

}  // namespace
}  // namespace dorvel
