#include "tests/transcription/engine_fixtures.hpp"

#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <memory>
#include <numbers>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "models/catalogue.hpp"
#include "tools/synthetic_model.hpp"

namespace dorvel::testing {

std::filesystem::path test_whisper_dir(const TestApp& t) { return t.checkout() / "external" / "whisper.cpp"; }

namespace {
// write_file has closed the file by the time it returns, which matters because Linux refuses to
// execute a file still open for writing.
void make_executable(const std::filesystem::path& path, const std::string& script) {
  write_file(path, script);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}
}  // namespace

std::filesystem::path install_fake_engine(const TestApp& t, Json script) {
  auto record_dir = t.root.path() / "fake-engine";
  std::filesystem::create_directories(record_dir);
  if (!script.contains("record_dir")) script["record_dir"] = record_dir.string();
  auto script_path = t.root.path() / "fake-engine.json";
  write_file(script_path, script.dump());
  auto program = t.checkout() / "build" / "dorvel-engine";
  std::filesystem::create_directories(program.parent_path());
  make_executable(program, fmt::format("#!/bin/sh\nexec '{}' --script '{}' \"$@\"\n", DORVEL_FAKE_ENGINE,
                                       script_path.string()));
  return record_dir;
}

namespace {
std::vector<std::filesystem::path> recorded_files(const std::filesystem::path& record_dir, std::string_view prefix) {
  std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> files;
  for (const auto& entry : std::filesystem::directory_iterator(record_dir)) {
    if (entry.path().filename().string().starts_with(prefix)) files.emplace_back(entry.last_write_time(), entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::filesystem::path> paths;
  for (auto& [time, path] : files) paths.push_back(std::move(path));
  return paths;
}
}  // namespace

std::vector<pid_t> recorded_engine_pids(const std::filesystem::path& record_dir) {
  std::vector<pid_t> pids;
  for (const auto& path : recorded_files(record_dir, "started-")) {
    pids.push_back(static_cast<pid_t>(std::stoi(path.stem().string().substr(8))));
  }
  return pids;
}

std::vector<Json> recorded_engine_starts(const std::filesystem::path& record_dir) {
  std::vector<Json> starts;
  for (const auto& path : recorded_files(record_dir, "started-")) starts.push_back(Json::parse(read_file(path)));
  return starts;
}

std::vector<Json> recorded_requests(const std::filesystem::path& record_dir) {
  std::vector<Json> requests;
  for (int i = 0;; ++i) {
    auto path = record_dir / fmt::format("request-{}.json", i);
    if (!std::filesystem::exists(path)) break;
    requests.push_back(Json::parse(read_file(path)));
  }
  return requests;
}

std::filesystem::path install_model(const TestApp& t, const std::string& key, const std::string& bytes) {
  auto path = test_whisper_dir(t) / "models" / ModelCatalogue().spec(key).value().file_name;
  write_file(path, bytes);
  return path;
}

std::filesystem::path built_engine() { return std::filesystem::path(DORVEL_BINARY).parent_path() / "dorvel-engine"; }

bool engine_built() { return std::filesystem::exists(built_engine()); }

void install_real_engine(const TestApp& t) {
  auto program = t.checkout() / "build" / "dorvel-engine";
  std::filesystem::create_directories(program.parent_path());
  std::filesystem::remove(program);
  std::filesystem::create_symlink(built_engine(), program);
}

std::filesystem::path install_synthetic_model(const TestApp& t, const std::string& key, const std::string& answer) {
  auto path = test_whisper_dir(t) / "models" / ModelCatalogue().spec(key).value().file_name;
  std::filesystem::create_directories(path.parent_path());
  tools::SyntheticModelOptions options;
  if (!answer.empty()) options.answer_text = answer;
  auto written = tools::write_synthetic_model(path, options);
  EXPECT_TRUE(written) << written.error();
  return path;
}

std::vector<float> sine(std::size_t count, float amplitude, float hz, std::uint32_t rate) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    // At 440 Hz and 16000 samples a second a period takes about 36.4 samples, so the first peak is
    // near i = 9.
    samples[i] = amplitude * std::sin(2.0f * std::numbers::pi_v<float> * hz * static_cast<float>(i) / rate);
  }
  return samples;
}

std::vector<float> soft_burst(std::size_t count, std::size_t burst, float amplitude) {
  std::vector<float> samples(count, 0.0f);
  auto tone = sine(burst, amplitude);
  // With count 16000 and burst 4000 the tone fills samples 6000 to 9999. The burst must not be
  // longer than count, as the unsigned difference would wrap round.
  std::copy(tone.begin(), tone.end(), samples.begin() + static_cast<std::ptrdiff_t>((count - burst) / 2));
  return samples;
}

namespace {

// Engines leave their logs in the private temporary folder, as in the
// application; here that folder is in the test program's own, which goes
// away with it.
class PrivateTmpDir : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<TempDir>();
    files_ = std::make_unique<TemporaryFilesIn>(dir_->path());
  }
  void TearDown() override {
    files_.reset();
    dir_.reset();
  }

 private:
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<TemporaryFilesIn> files_;
};

// Being initialised at namespace scope, this registers the environment before main runs.
// googletest owns the object and deletes it.
[[maybe_unused]] auto* const private_tmp_dir = ::testing::AddGlobalTestEnvironment(new PrivateTmpDir);

}  // namespace

// Signal 0 checks without sending anything. A refusal such as EPERM still proves that the process
// exists; ESRCH alone means it is gone.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

}  // namespace dorvel::testing
