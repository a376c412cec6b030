#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.hpp"
#include "app/platform.hpp"
#include "core/app_handle.hpp"
#include "core/json.hpp"
#include "transcription/setup.hpp"

namespace dorvel::testing {

// A fresh folder under the system temporary directory, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The application's temporary files (the engine's logs) in `dir` while it
// lives: TMPDIR is set to it and XDG_RUNTIME_DIR, which would come first,
// is unset; afterwards both are as they were.
class TemporaryFilesIn {
 public:
  explicit TemporaryFilesIn(const std::filesystem::path& dir);
  ~TemporaryFilesIn();
  TemporaryFilesIn(const TemporaryFilesIn&) = delete;
  TemporaryFilesIn& operator=(const TemporaryFilesIn&) = delete;

 private:
  std::optional<std::string> tmpdir_;
  std::optional<std::string> runtime_dir_;
};

// A process id that no process has: past the largest the kernel hands out.
pid_t ended_pid();

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

struct RecordedEvent {
  std::string target;  // empty for every window
  std::string name;
  Json payload;
};

// Keeps every emitted event in order.
class RecordingEventSink final : public EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override;
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override;
  std::vector<RecordedEvent> events() const;

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
};

// An application handle whose data directory and development checkout are
// folders of the test, with the shared state it keeps alive, and what the
// composition root would hand the commands.
struct TestApp {
  TestApp();
  TempDir root;
  std::shared_ptr<RecordingEventSink> events;
  std::shared_ptr<AppState> shared_state;
  AppHandle app;
  // Every facility a stand-in (a process that has none) until a test puts a
  // scripted or real one in its place.
  Platform platform;
  // What the application hands its transcriptions: the compiled-in models
  // and the default limits, unless a test sets shorter ones.
  TranscriptionSetup transcription;
  AppState& state() const { return *shared_state; }
  std::filesystem::path data_dir() const { return root.path() / "data"; }
  std::filesystem::path checkout() const { return root.path() / "checkout"; }
};

// Runs build/dorvel with the given arguments and extra environment entries.
struct CommandRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};
CommandRun run_dorvel(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {});

// Polls until the predicate holds or the limit passes; whether it held.
template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Whether the desktop test environment must be present (the test command sets
// DORVEL_REQUIRE_DESKTOP); tests that need a display or a sound server fail
// without it there and skip without it elsewhere.
bool desktop_required();

}  // namespace dorvel::testing
