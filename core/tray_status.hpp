#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace dorvel {

// What the tray shows of the interface: the language its menu speaks and
// where a dictation stands. Only the interface knows either, so it tells
// the core (set_tray_state); until it has, the menu is Ukrainian and idle.
struct TrayState {
  enum class Dictation {
    Idle,
    // Recording or paused: the menu offers to stop, the icon shows it.
    Recording,
    // Transcribing: nothing to start or stop until the text is there.
    Busy,
  };
  std::string language = "uk";
  Dictation dictation = Dictation::Idle;
  bool operator==(const TrayState&) const = default;
};

// The state, set from the command thread and shown by the tray on the GTK
// thread. Any thread.
class TrayStatus {
 public:
  using Watcher = std::function<void(const TrayState&)>;

  TrayState current() const;
  // Tells the watcher when the state changes.
  void set(const TrayState& state);
  // The one who shows the state (the tray); called with every change, on the
  // thread that made it.
  void watch(Watcher watcher);

 private:
  mutable std::mutex mutex_;
  TrayState state_;
  Watcher watcher_;
};

class Dispatcher;
// set_tray_state {language: "uk" | "en", dictation: "idle" | "recording" |
// "paused" | "transcribing"}.
void register_tray_commands(Dispatcher& dispatcher, std::shared_ptr<TrayStatus> status);

}  // namespace dorvel
