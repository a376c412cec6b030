#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/process.hpp"
#include "tests/support/test_support.hpp"

namespace dorvel::testing {

// The development whisper.cpp folder of a test checkout.
std::filesystem::path test_whisper_dir(const TestApp& t);

// Puts the project's fake whisper-server, driven by `script` (see
// tools/fake_whisper_server.cpp), where the application looks for
// whisper-server. Returns the folder where it records requests and argv.
std::filesystem::path install_fake_server(const TestApp& t, Json script = Json::object());
// A whisper-server program that hands the port to another process: it
// starts the fake server (scripted by `script`) as a process of its own and
// then only sleeps, so whoever answers on the port is not the child that was
// started. Returns the impostor's record folder.
std::filesystem::path install_impostor_server(const TestApp& t, Json script = Json::object());
// The process ids of the fake servers that recorded their start there.
std::vector<pid_t> recorded_server_pids(const std::filesystem::path& record_dir);
// The inference requests the fake server received, in order.
std::vector<std::string> recorded_inference_requests(const std::filesystem::path& record_dir);
// The argument lists of every fake server started, oldest first.
std::vector<std::vector<std::string>> recorded_server_argvs(const std::filesystem::path& record_dir);

// A stand-in whisper-cli: records its arguments one per line in
// `args_file`, prints `out` and exits with `status`.
void install_fake_cli(const TestApp& t, const std::string& out, int status, const std::filesystem::path& args_file);
std::vector<std::string> read_lines(const std::filesystem::path& path);

// A model file for `key` in the development model folder.
std::filesystem::path install_model(const TestApp& t, const std::string& key, const std::string& bytes = "model");

// The real whisper.cpp programs built by scripts/whisper-cpp.sh. Missing
// programs fail the test when the full environment is required, and skip it
// elsewhere.
#define DORVEL_REQUIRE_WHISPER_PROGRAMS()                                                                         \
  do {                                                                                                            \
    if (!::dorvel::testing::whisper_programs_built()) {                                                           \
      if (::dorvel::testing::desktop_required()) {                                                                \
        FAIL() << "whisper.cpp programs are missing in " << ::dorvel::testing::built_whisper_bin().string()      \
               << "; run scripts/whisper-cpp.sh (scripts/setup.sh does)";                                         \
      }                                                                                                           \
      GTEST_SKIP() << "whisper.cpp programs are not built; run scripts/whisper-cpp.sh";                           \
    }                                                                                                             \
  } while (0)
std::filesystem::path built_whisper_bin();
bool whisper_programs_built();
// Links the real programs into the test checkout.
void install_real_programs(const TestApp& t);
// A synthetic model (n = 64) for `key` in the development model folder;
// with `answer` it makes whisper.cpp answer exactly that text.
std::filesystem::path install_synthetic_model(const TestApp& t, const std::string& key,
                                              const std::string& answer = "");

// 16 kHz test signals.
std::vector<float> sine(std::size_t count, float amplitude, float hz = 440.0f, std::uint32_t rate = 16000);
// A sine burst of `burst` samples in the middle of silence.
std::vector<float> soft_burst(std::size_t count, std::size_t burst, float amplitude);

// Whether a process with this id still exists (not reaped yet counts).
bool process_exists(pid_t pid);

}  // namespace dorvel::testing
