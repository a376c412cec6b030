#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/process.hpp"
#include "tests/acceptance/overlay_shot.hpp"
#include "tests/acceptance/real_speech.hpp"
#include "tests/shell/desktop_session.hpp"

namespace dorvel::testing {

// What the synthetic models answer, whatever is said, and what the "clean"
// mode turns it into.
inline constexpr const char* kEnglishAnswer = " Hello from Dorvel, one two three";
inline constexpr const char* kEnglishText = "Hello from Dorvel, one two three.";
inline constexpr const char* kUkrainianAnswer = " привіт, це диктовка в Dorvel";
inline constexpr const char* kUkrainianText = "Привіт, це диктовка в Dorvel.";

// Started quietly (output dropped, or standard error into `log`), killed
// with the test.
ChildProcess spawn_quiet(std::vector<std::string> argv, const std::map<std::string, std::string>& env = {},
                         std::optional<std::filesystem::path> log = std::nullopt);
bool run_ok(const std::vector<std::string>& argv);

// A PulseAudio server of the test's own whose default source is a virtual
// microphone fed by its null sink, as in scripts/test-env.sh: the
// application records from the default source, and other suites' speech
// must not reach it.
class PrivateSoundServer {
 public:
  PrivateSoundServer();
  ~PrivateSoundServer();
  bool ready() const { return ready_; }
  const std::string& log() const { return log_; }
  const std::map<std::string, std::string>& env() const { return env_; }
  bool play(const std::filesystem::path& file) const;

 private:
  std::vector<std::string> with_env(std::vector<std::string> argv) const;
  TempDir dir_;
  std::map<std::string, std::string> env_;
  ChildProcess server_;
  ChildProcess listener_;
  bool ready_ = false;
  std::string log_;
};

// A passage spoken into the sound server's microphone on a thread of its
// own, sentence by sentence with its pauses, while the test watches the
// screen.
class PassagePlayer {
 public:
  PassagePlayer(const PrivateSoundServer& sound, const Passage& passage);
  ~PassagePlayer();
  bool finished() const { return finished_; }
  // Waits for the end; whether every sentence played.
  bool wait();
  // Seconds since the first sentence started.
  double elapsed() const;

 private:
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::atomic<bool> finished_{false};
  std::atomic<bool> played_{true};
  std::thread thread_;
};

// Where the overlay is on the screen, as the shell that placed it reports
// it (a layer surface on Wayland is in no window list to look it up in).
std::expected<ScreenArea, std::string> overlay_area(DriverSession& app);

// Plays the passage while a screenshot of the overlay is taken about once a
// second, and expects every sentence played and some shot to show words;
// the shot that showed them (else the last) is kept at `kept`.
void speak_watching_live_words(const PrivateSoundServer& sound, const Passage& passage,
                               const std::function<std::expected<ScreenArea, std::string>()>& overlay_area,
                               const std::function<bool(const std::filesystem::path&)>& screenshot,
                               const std::filesystem::path& work, const std::filesystem::path& kept);

// What a file holds once it has stopped growing (a paste arrives in pieces),
// waiting at most `limit`.
std::string settled_text(const std::filesystem::path& file, std::chrono::milliseconds limit);

// The passages the live-words tests dictate: one voice per language.
struct PassageCase {
  const char* language;
  const char* voice;
};
inline constexpr PassageCase kPassageCases[] = {{"en", "espeak-en-us-m1"}, {"uk", "espeak-uk-m3"}};

// The settings a dictation runs with.
struct DictationSettings {
  std::string preset;  // "quality" answers Ukrainian, "cool" English
  std::string language;
  bool submit_after_paste = false;
  bool keep_clipboard = false;
  // The vocabulary, replacements and modes per application, as app-state.json
  // holds them (an object of those keys); null: none.
  Json user_words = nullptr;
};

// English and Ukrainian speech from espeak-ng, made once per suite.
class SpeechFiles {
 public:
  SpeechFiles();
  std::filesystem::path operator()(const char* voice) const { return dir_.path() / (std::string(voice) + ".wav"); }
  bool ready() const { return ready_; }

 private:
  TempDir dir_;
  bool ready_ = false;
};

// The speech files of the whole test program, made at the first use.
SpeechFiles& suite_speech();

// The data home of a dictating application: synthetic models whose answer
// is known for the two presets above, and the saved settings.
class DictationData {
 public:
  DictationData();
  const std::filesystem::path& home() const { return dir_.path(); }
  void save_settings(const DictationSettings& settings) const;
  // The "cool" preset's model becomes this real one (ggml-tiny for the
  // real-speech tests), whatever the language.
  void use_real_model(const std::filesystem::path& model) const;
  // Files left in the application's temporary folder (its private folder
  // for the engine's logs included) whose names end in `extension`.
  std::vector<std::filesystem::path> temporary_files(const std::string& extension) const;
  // XDG_DATA_HOME and TMPDIR for the application, with the sound server's.
  std::map<std::string, std::string> env(const PrivateSoundServer& sound) const;
  bool ready() const { return ready_; }

 private:
  TempDir dir_;
  bool ready_ = false;
};

// The label of the action chip after a paste, in the interface's language.
inline std::string pasted_label(const std::string& language) { return language == "uk" ? "Вставлено" : "Pasted"; }

// The action chip's and the error area's texts on the main page.
std::expected<Json, std::string> dictation_status(DriverSession& app);

}  // namespace dorvel::testing
