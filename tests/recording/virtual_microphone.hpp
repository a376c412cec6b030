#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <expected>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "core/process.hpp"
#include "platform/linux/pulse_audio_input.hpp"
#include "tests/support/test_support.hpp"

namespace dorvel::testing {

inline std::expected<std::string, std::string> run_tool(std::vector<std::string> argv) {
  SpawnOptions options;
  options.argv = std::move(argv);
  auto output = ChildProcess::run(options);
  if (!output) return std::unexpected(output.error());
  if (!output->status.success()) {
    return std::unexpected(fmt::format("{} failed ({}): {}", options.argv[0], output->status.describe(),
                                       output->stderr_bytes));
  }
  return output->stdout_bytes;
}

// Whether the test environment's sound server answers.
inline bool sound_server_answers() { return PulseAudioInput().authorization_status().has_value(); }

// Fails the test without the sound server when the whole environment is
// required, skips it elsewhere.
#define REQUIRE_SOUND_SERVER()                                                                          \
  do {                                                                                                  \
    if (!::dorvel::testing::sound_server_answers()) {                                                   \
      if (::dorvel::testing::desktop_required()) FAIL() << "the test environment's sound server is not running"; \
      GTEST_SKIP() << "no sound server (source scripts/test-env.sh and run test_env_start)";           \
    }                                                                                                   \
  } while (false)

// A microphone of the test's own on the test environment's sound server: a
// null sink that paplay plays into and a source remapped from its monitor.
// Tests that run at the same time each have their own, so one test's speech
// never reaches another's recording.
class VirtualMicrophone {
 public:
  VirtualMicrophone(std::string description, std::string format, unsigned rate, unsigned channels) {
    static std::atomic<int> counter{0};
    const std::string base = fmt::format("dorvel_test_{}_{}", ::getpid(), counter++);
    sink = base + "_speaker";
    source = base + "_mic";
    auto sink_module = run_tool({"pactl", "load-module", "module-null-sink", "sink_name=" + sink,
                                 "format=" + format, fmt::format("rate={}", rate),
                                 fmt::format("channels={}", channels)});
    if (!sink_module) {
      error = sink_module.error();
      return;
    }
    sink_module_ = trim_line(*sink_module);
    auto source_module = run_tool({"pactl", "load-module", "module-remap-source", "source_name=" + source,
                                   "master=" + sink + ".monitor",
                                   "source_properties=device.description=" + description});
    if (!source_module) {
      error = source_module.error();
      return;
    }
    source_module_ = trim_line(*source_module);
    keep_ticking();
  }
  ~VirtualMicrophone() {
    if (listener_.valid()) (void)listener_.kill();
    remove_source();
    if (!sink_module_.empty()) (void)run_tool({"pactl", "unload-module", sink_module_});
  }
  VirtualMicrophone(const VirtualMicrophone&) = delete;
  VirtualMicrophone& operator=(const VirtualMicrophone&) = delete;

  bool ok() const { return error.empty(); }

  // Plays a sound file into the microphone and waits until it has played.
  std::expected<void, std::string> play(const std::filesystem::path& file) const {
    auto played = run_tool({"paplay", "-d", sink, file.string()});
    if (!played) return std::unexpected(played.error());
    return {};
  }

  // Unplugs the microphone.
  void remove_source() {
    if (source_module_.empty()) return;
    (void)run_tool({"pactl", "unload-module", source_module_});
    source_module_.clear();
  }

  // How many recording streams the microphone feeds.
  int recording_streams() const {
    auto sources = run_tool({"pactl", "list", "short", "sources"});
    auto outputs = run_tool({"pactl", "list", "short", "source-outputs"});
    if (!sources || !outputs) return -1;
    std::string index;
    for (const auto& line : lines(*sources)) {
      if (line.find("\t" + source + "\t") != std::string::npos) index = line.substr(0, line.find('\t'));
    }
    int count = 0;
    for (const auto& line : lines(*outputs)) {
      auto fields = line.find('\t');
      if (fields != std::string::npos && line.substr(fields + 1, line.find('\t', fields + 1) - fields - 1) == index) {
        ++count;
      }
    }
    return count;
  }

  std::string sink;
  std::string source;
  std::string error;

 private:
  // As in scripts/test-env.sh: a low-latency listener on the monitor makes
  // the null sink render in small blocks, like a sound card, instead of
  // 2-second ones; wait until it does.
  void keep_ticking() {
    SpawnOptions options;
    options.argv = {"parec", "--latency-msec=20", "-d", sink + ".monitor"};
    options.stdout_mode = Stdio::Null;
    options.stderr_mode = Stdio::Null;
    options.kill_with_parent = true;
    auto listener = ChildProcess::spawn(options);
    if (!listener) {
      error = listener.error();
      return;
    }
    listener_ = std::move(*listener);
    for (int i = 0; i < 50; ++i) {
      auto sinks = run_tool({"pactl", "list", "sinks"});
      if (!sinks) break;
      auto at = sinks->find("Name: " + sink + "\n");
      auto latency = at == std::string::npos ? std::string::npos : sinks->find("Latency: ", at);
      if (latency != std::string::npos && std::stol(sinks->substr(latency + 9)) < 100000) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  static std::string trim_line(const std::string& text) { return text.substr(0, text.find_first_of("\r\n")); }
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
      auto end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      result.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return result;
  }
  std::string sink_module_;
  std::string source_module_;
  ChildProcess listener_;
};

// Spoken English made with espeak-ng and converted with sox to the given
// rate and channel count, once per folder.
inline std::expected<std::filesystem::path, std::string> spoken_words(const std::filesystem::path& folder,
                                                                      unsigned rate, unsigned channels) {
  const auto raw = folder / "espeak.wav";
  const auto converted = folder / fmt::format("speech-{}-{}.wav", rate, channels);
  if (std::filesystem::exists(converted)) return converted;
  if (auto spoken = run_tool({"espeak-ng", "-v", "en", "-s", "160", "-w", raw.string(),
                              "Please write this sentence down for me."});
      !spoken) {
    return std::unexpected(spoken.error());
  }
  if (auto done = run_tool({"sox", raw.string(), "-b", "16", "-r", std::to_string(rate), "-c",
                            std::to_string(channels), converted.string()});
      !done) {
    return std::unexpected(done.error());
  }
  return converted;
}

}  // namespace dorvel::testing
