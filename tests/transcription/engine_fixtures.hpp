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

// Puts the project's fake engine, driven by `script` (see
// tools/fake_engine.cpp), where the application looks for dorvel-engine in
// the test checkout. Returns the folder where it records its starts and the
// requests it received.
std::filesystem::path install_fake_engine(const TestApp& t, Json script = Json::object());
// The process ids of the fake engines that recorded their start there, and
// what each was started with (argv, the load request), oldest first.
std::vector<pid_t> recorded_engine_pids(const std::filesystem::path& record_dir);
std::vector<Json> recorded_engine_starts(const std::filesystem::path& record_dir);
// The transcription requests the fake engines received, in order.
std::vector<Json> recorded_requests(const std::filesystem::path& record_dir);

// A model file for `key` in the development model folder.
std::filesystem::path install_model(const TestApp& t, const std::string& key, const std::string& bytes = "model");

// The real engine built beside build/dorvel. A missing engine fails the test
// when the full environment is required, and skips it elsewhere.
#define DORVEL_REQUIRE_ENGINE()                                                                                   \
  do {                                                                                                            \
    if (!::dorvel::testing::engine_built()) {                                                                     \
      if (::dorvel::testing::desktop_required()) {                                                                \
        FAIL() << "dorvel-engine is missing beside " DORVEL_BINARY "; build the project (scripts/setup.sh does)"; \
      }                                                                                                           \
      GTEST_SKIP() << "dorvel-engine is not built";                                                               \
    }                                                                                                             \
  } while (0)
bool engine_built();
std::filesystem::path built_engine();
// Links the real engine into the test checkout.
void install_real_engine(const TestApp& t);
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
