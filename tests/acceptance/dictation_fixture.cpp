#include "tests/acceptance/dictation_fixture.hpp"

#include <chrono>
#include <iostream>
#include <utility>

#include <fmt/format.h>

#include "tools/synthetic_model.hpp"

namespace dorvel::testing {

using namespace std::chrono_literals;

ChildProcess spawn_quiet(std::vector<std::string> argv, const std::map<std::string, std::string>& env,
                         std::optional<std::filesystem::path> log) {
  std::vector<std::string> full = {"/usr/bin/env"};
  for (const auto& [key, value] : env) full.push_back(key + "=" + value);
  full.insert(full.end(), argv.begin(), argv.end());
  SpawnOptions options;
  options.argv = std::move(full);
  options.stdout_mode = Stdio::Null;
  options.stderr_mode = log ? Stdio::File : Stdio::Null;
  options.stderr_file = log;
  options.kill_with_parent = true;
  auto child = ChildProcess::spawn(options);
  return child ? std::move(*child) : ChildProcess();
}

bool run_ok(const std::vector<std::string>& argv) {
  SpawnOptions options;
  options.argv = argv;
  auto output = ChildProcess::run(options);
  return output && output->status.success();
}

PrivateSoundServer::PrivateSoundServer() {
  std::filesystem::create_directories(dir_.path() / "runtime");
  env_ = {{"XDG_RUNTIME_DIR", (dir_.path() / "runtime").string()},
          {"PULSE_RUNTIME_PATH", (dir_.path() / "runtime/pulse").string()},
          {"PULSE_STATE_PATH", (dir_.path() / "state").string()},
          {"PULSE_SERVER", "unix:" + (dir_.path() / "runtime/pulse/native").string()}};
  // Off every session bus: the shared test environment's server already
  // holds the sound server's bus name there.
  auto server_env = env_;
  server_env["DBUS_SESSION_BUS_ADDRESS"] = "";
  server_env["DISPLAY"] = "";
  server_ = spawn_quiet({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "-n",
                         "--load=module-native-protocol-unix auth-anonymous=1",
                         "--load=module-null-sink sink_name=speaker",
                         "--load=module-remap-source source_name=mic master=speaker.monitor",
                         "--load=module-always-sink"},
                        server_env, dir_.path() / "pulseaudio.log");
  ready_ = wait_until([&] { return run_ok(with_env({"pactl", "info"})); }, 10s) &&
           run_ok(with_env({"pactl", "set-default-source", "mic"}));
  if (!ready_) log_ = read_file(dir_.path() / "pulseaudio.log");
  // A low-latency listener keeps the null sink rendering in small blocks,
  // so a recording gets its first buffer at once.
  listener_ = spawn_quiet({"parec", "--latency-msec=20", "-d", "speaker.monitor"}, env_);
}

PrivateSoundServer::~PrivateSoundServer() {
  listener_.kill();
  server_.kill();
}

bool PrivateSoundServer::play(const std::filesystem::path& file) const {
  return run_ok(with_env({"paplay", "-d", "speaker", file.string()}));
}

std::vector<std::string> PrivateSoundServer::with_env(std::vector<std::string> argv) const {
  std::vector<std::string> full = {"/usr/bin/env"};
  for (const auto& [key, value] : env_) full.push_back(key + "=" + value);
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

PassagePlayer::PassagePlayer(const PrivateSoundServer& sound, const Passage& passage) {
  thread_ = std::thread([this, &sound, sentences = passage.sentences, pause = passage.pause] {
    for (std::size_t i = 0; i < sentences.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(pause);
      if (!sound.play(sentences[i].path)) played_ = false;
    }
    finished_ = true;
  });
}

PassagePlayer::~PassagePlayer() { wait(); }

bool PassagePlayer::wait() {
  if (thread_.joinable()) thread_.join();
  return played_;
}

double PassagePlayer::elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

std::expected<ScreenArea, std::string> overlay_area(DriverSession& app) {
  auto at = app.run(
      "const w = window.dorvelNative.window;"
      "return [await w.call('voice-meter', 'isVisible'), await w.call('voice-meter', 'outerPosition'),"
      " await w.call('voice-meter', 'outerSize')];");
  if (!at) return std::unexpected("the overlay's place: " + at.error());
  if ((*at)[0] != true) return std::unexpected(std::string("the overlay was hidden"));
  return ScreenArea{(*at)[1]["x"], (*at)[1]["y"], (*at)[2]["width"], (*at)[2]["height"]};
}

void speak_watching_live_words(const PrivateSoundServer& sound, const Passage& passage,
                               const std::function<std::expected<ScreenArea, std::string>()>& overlay_area,
                               const std::function<bool(const std::filesystem::path&)>& screenshot,
                               const std::filesystem::path& work, const std::filesystem::path& kept) {
  std::optional<double> first_words_at;  // seconds into the passage
  std::string last_seen = "no screenshot of the overlay was taken";
  std::filesystem::remove(kept);
  PassagePlayer player(sound, passage);
  while (!player.finished()) {
    std::this_thread::sleep_for(1s);
    auto area = overlay_area();
    if (!area) {
      last_seen = area.error();
      continue;
    }
    if (!screenshot(work / "screen.png")) {
      last_seen = "no screenshot was taken";
      continue;
    }
    // Measured in the shot itself, not by the window's size alone: a window
    // that grew but drew nothing shows no words.
    auto seen = read_live_words(work / "screen.png", *area, work / "card.png");
    if (!seen) {
      last_seen = seen.error();
      continue;
    }
    last_seen = fmt::format("the card {} px tall with {} text pixels above its row", seen->height, seen->text_pixels);
    // Until words show, the latest shot is kept, so that a failure can be
    // looked at too.
    const bool words = seen->height > 96 && seen->text_pixels >= 100;
    if (words && !first_words_at) first_words_at = player.elapsed();
    if (words || !first_words_at) {
      std::filesystem::copy_file(work / "card.png", kept, std::filesystem::copy_options::overwrite_existing);
    }
  }
  EXPECT_TRUE(player.wait()) << "a sentence did not play";
  EXPECT_TRUE(first_words_at.has_value()) << "no screenshot during the " << passage.seconds
                                          << " s passage showed live words; the last: " << last_seen;
  if (first_words_at) {
    std::cout << "[ live words ] first seen " << *first_words_at << " s into the " << passage.seconds
              << " s passage; kept " << kept << "\n";
  }
}

std::string settled_text(const std::filesystem::path& file, std::chrono::milliseconds limit) {
  std::string text = read_file(file);
  wait_until([&] {
    std::this_thread::sleep_for(700ms);
    std::string now = read_file(file);
    return std::exchange(text, now) == now;
  }, limit);
  return text;
}

SpeechFiles::SpeechFiles() {
  ready_ = true;
  for (auto [voice, words] : {std::pair{"en", "Please write this sentence down for me."},
                              std::pair{"uk", "Будь ласка, запиши це речення."}}) {
    ready_ = ready_ && run_ok({"espeak-ng", "-v", voice, "-s", "150", "-w", (*this)(voice).string(), words});
  }
}

SpeechFiles& suite_speech() {
  static SpeechFiles speech;
  return speech;
}

DictationData::DictationData() {
  auto models = dir_.path() / "app.dorvel.Dorvel/models";
  std::filesystem::create_directories(models);
  std::filesystem::create_directories(dir_.path() / "tmp");
  ready_ = true;
  // Real-format models whose answer is known: one per catalogue entry that
  // the two presets use.
  for (auto [file, answer] : {std::pair{"ggml-large-v3-turbo-q5_0.bin", kUkrainianAnswer},
                              std::pair{"ggml-small.bin", kEnglishAnswer}}) {
    tools::SyntheticModelOptions options;
    options.answer_text = answer;
    auto written = tools::write_synthetic_model(models / file, options);
    EXPECT_TRUE(written) << written.error();
    ready_ = ready_ && written.has_value();
  }
}

void DictationData::save_settings(const DictationSettings& settings) const {
  Json state = {{"preset", settings.preset},
                {"dictationMode", "clean"},
                {"language", settings.language},
                {"submitAfterPaste", settings.submit_after_paste},
                {"keepClipboard", settings.keep_clipboard},
                {"prompt", ""},
                {"history", Json::array()},
                {"onboardingComplete", true}};
  if (settings.user_words.is_object()) state.update(settings.user_words);
  write_file(dir_.path() / "app.dorvel.Dorvel/app-state.json", state.dump());
}

void DictationData::use_real_model(const std::filesystem::path& model) const {
  auto path = dir_.path() / "app.dorvel.Dorvel/models/ggml-small.bin";
  std::filesystem::remove(path);
  std::filesystem::create_symlink(model, path);
}

std::vector<std::filesystem::path> DictationData::temporary_files(const std::string& extension) const {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path() / "tmp", error)) {
    if (entry.path().extension() == extension) found.push_back(entry.path());
  }
  return found;
}

std::map<std::string, std::string> DictationData::env(const PrivateSoundServer& sound) const {
  auto env = sound.env();
  env["XDG_DATA_HOME"] = dir_.path().string();
  // The recording and the whisper-server logs go with the test's folder.
  env["TMPDIR"] = (dir_.path() / "tmp").string();
  return env;
}

std::expected<Json, std::string> dictation_status(DriverSession& app) {
  return app.run(
      "const chip = document.querySelector('[data-testid=action-status]');"
      "const error = document.querySelector('.error-area');"
      "return [chip ? chip.textContent : null, error ? error.textContent : null];");
}

}  // namespace dorvel::testing
