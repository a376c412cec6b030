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
void make_executable(const std::filesystem::path& path, const std::string& script) {
  write_file(path, script);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}
}  // namespace

std::filesystem::path install_fake_server(const TestApp& t, Json script) {
  auto record_dir = t.root.path() / "fake-server";
  std::filesystem::create_directories(record_dir);
  if (!script.contains("record_dir")) script["record_dir"] = record_dir.string();
  auto script_path = t.root.path() / "fake-server.json";
  write_file(script_path, script.dump());
  make_executable(test_whisper_dir(t) / "build" / "bin" / "whisper-server",
                  fmt::format("#!/bin/sh\nexec '{}' --script '{}' \"$@\"\n", DORVEL_FAKE_WHISPER_SERVER,
                              script_path.string()));
  return record_dir;
}

std::filesystem::path install_impostor_server(const TestApp& t, Json script) {
  auto record_dir = t.root.path() / "impostor";
  std::filesystem::create_directories(record_dir);
  script["record_dir"] = record_dir.string();
  // Gone by itself should the test fail before it ends the impostor.
  if (!script.contains("lifetime_s")) script["lifetime_s"] = 60;
  auto script_path = t.root.path() / "impostor.json";
  write_file(script_path, script.dump());
  make_executable(test_whisper_dir(t) / "build" / "bin" / "whisper-server",
                  fmt::format("#!/bin/sh\n'{}' --script '{}' \"$@\" &\nexec sleep 60\n", DORVEL_FAKE_WHISPER_SERVER,
                              script_path.string()));
  return record_dir;
}

std::vector<pid_t> recorded_server_pids(const std::filesystem::path& record_dir) {
  std::vector<pid_t> pids;
  for (const auto& entry : std::filesystem::directory_iterator(record_dir)) {
    std::string name = entry.path().stem().string();
    if (name.starts_with("argv-")) pids.push_back(static_cast<pid_t>(std::stoi(name.substr(5))));
  }
  return pids;
}

std::vector<std::string> recorded_inference_requests(const std::filesystem::path& record_dir) {
  std::vector<std::string> requests;
  for (int i = 0;; ++i) {
    auto path = record_dir / fmt::format("inference-{}.http", i);
    if (!std::filesystem::exists(path)) break;
    requests.push_back(read_file(path));
  }
  return requests;
}

std::vector<std::vector<std::string>> recorded_server_argvs(const std::filesystem::path& record_dir) {
  std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> files;
  for (const auto& entry : std::filesystem::directory_iterator(record_dir)) {
    if (entry.path().filename().string().starts_with("argv-")) files.emplace_back(entry.last_write_time(), entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::vector<std::string>> argvs;
  for (const auto& [time, path] : files) argvs.push_back(Json::parse(read_file(path)).get<std::vector<std::string>>());
  return argvs;
}

void install_fake_cli(const TestApp& t, const std::string& out, int status, const std::filesystem::path& args_file) {
  auto out_file = t.root.path() / "fake-cli-output.txt";
  write_file(out_file, out);
  make_executable(test_whisper_dir(t) / "build" / "bin" / "whisper-cli",
                  fmt::format("#!/bin/sh\nprintf '%s\\n' \"$@\" > '{}'\ncat '{}'\necho 'cli stderr' >&2\nexit {}\n",
                              args_file.string(), out_file.string(), status));
}

std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::filesystem::path install_model(const TestApp& t, const std::string& key, const std::string& bytes) {
  auto path = test_whisper_dir(t) / "models" / ModelCatalogue().spec(key).value().file_name;
  write_file(path, bytes);
  return path;
}

std::filesystem::path built_whisper_bin() {
  return std::filesystem::path(DORVEL_SOURCE_DIR) / "external" / "whisper.cpp" / "build" / "bin";
}

bool whisper_programs_built() {
  return std::filesystem::exists(built_whisper_bin() / "whisper-server") &&
         std::filesystem::exists(built_whisper_bin() / "whisper-cli");
}

void install_real_programs(const TestApp& t) {
  auto bin = test_whisper_dir(t) / "build" / "bin";
  std::filesystem::create_directories(bin);
  for (const char* program : {"whisper-server", "whisper-cli"}) {
    std::filesystem::remove(bin / program);
    std::filesystem::create_symlink(built_whisper_bin() / program, bin / program);
  }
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
    samples[i] = amplitude * std::sin(2.0f * std::numbers::pi_v<float> * hz * static_cast<float>(i) / rate);
  }
  return samples;
}

std::vector<float> soft_burst(std::size_t count, std::size_t burst, float amplitude) {
  std::vector<float> samples(count, 0.0f);
  auto tone = sine(burst, amplitude);
  std::copy(tone.begin(), tone.end(), samples.begin() + static_cast<std::ptrdiff_t>((count - burst) / 2));
  return samples;
}

namespace {

// Servers leave their logs and the pipeline its WAV files in the temporary
// directory, as in the application; here that directory is the test
// program's own and goes away with it.
class PrivateTmpDir : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<TempDir>();
    ::setenv("TMPDIR", dir_->path().c_str(), 1);
  }
  void TearDown() override { dir_.reset(); }

 private:
  std::unique_ptr<TempDir> dir_;
};

[[maybe_unused]] auto* const private_tmp_dir = ::testing::AddGlobalTestEnvironment(new PrivateTmpDir);

}  // namespace

bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

}  // namespace dorvel::testing
