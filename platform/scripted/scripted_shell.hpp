#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/global_shortcuts.hpp"
#include "shell/monitors.hpp"
#include "shell/restart.hpp"
#include "shell/shell_host.hpp"

namespace dorvel {

// A shell host for tests, without a display. The thread that creates it
// plays the UI thread: post() from there runs at once, from any other thread
// the work waits until that thread calls run_posted(). Every request is kept
// in a journal ("create main", "deliver main {...}", "change main show",
// "query main isVisible"), in order.
class ScriptedShellHost final : public ShellHost {
 public:
  ScriptedShellHost();

  // WindowHost.
  bool has_window(std::string_view label) override;
  bool show(std::string_view label) override;
  bool unminimize(std::string_view label) override;
  bool focus(std::string_view label) override;
  bool hide(std::string_view label) override;
  void exit(int code) override;

  // ShellHost.
  void create_window(const WindowConfig& config) override;
  std::vector<std::string> window_labels() const override;
  void deliver(std::string_view label, const Json& message) override;
  void change_window(std::string_view label, const WindowChange& change) override;
  WindowAnswer query_window(std::string_view label, WindowQuery query) override;
  void post(std::function<void()> work) override;

  // What query_window answers for one window; false when nothing was set.
  void set_answer(std::string_view label, WindowQuery query, WindowAnswer answer);

  // UI thread: runs posted work until `done` holds or `limit` passes;
  // whether it held.
  bool run_posted(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5));

  std::vector<std::string> journal() const;
  // The messages delivered to one window's page, in order.
  std::vector<Json> delivered_to(std::string_view label) const;
  // Whether the work ran on the thread playing the UI thread every time.
  bool stayed_on_ui_thread() const;

 private:
  void note(std::string entry);
  // A WindowHost request: journalled; whether the window exists.
  bool request(std::string_view verb, std::string_view label);
  std::thread::id ui_thread_;
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::string> labels_;
  std::map<std::pair<std::string, WindowQuery>, WindowAnswer> answers_;
  std::vector<std::string> journal_;
  std::vector<std::pair<std::string, Json>> deliveries_;
  bool off_thread_ = false;
};

// Global shortcuts that tests press. Registrations are journalled
// ("register main Control+Space"); an accelerator can be held by "another
// program", and answers can be held back to be given later from another
// thread, as a desktop that asks the user does.
class ScriptedGlobalShortcuts final : public GlobalShortcuts {
 public:
  explicit ScriptedGlobalShortcuts(Listener listener) : listener_(std::move(listener)) {}

  void register_shortcut(std::string_view label, std::string_view accelerator, Done done) override;
  std::expected<void, std::string> unregister(std::string_view accelerator) override;
  std::expected<bool, std::string> is_registered(std::string_view accelerator) const override;

  void take_elsewhere(std::string accelerator);
  void hold_answers(bool hold);
  // Gives every held answer, on the caller's thread.
  void answer_held();
  // The key goes down or up: the listener hears it when the accelerator is
  // registered; whether it was.
  bool press(const std::string& accelerator, bool pressed);
  std::vector<std::string> journal() const;

 private:
  Listener listener_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> owners_;  // accelerator -> label
  std::set<std::string> taken_;
  bool hold_ = false;
  std::vector<std::function<void()>> held_;
  std::vector<std::string> journal_;
};

class ScriptedMonitors final : public Monitors {
 public:
  std::vector<MonitorInfo> monitors;
  std::optional<std::size_t> primary_index;
  WindowPoint cursor;

  std::optional<MonitorInfo> primary() override {
    if (!primary_index || *primary_index >= monitors.size()) return std::nullopt;
    return monitors[*primary_index];
  }
  std::vector<MonitorInfo> all() override { return monitors; }
  WindowPoint cursor_position() override { return cursor; }
};

// Records what it was asked to start; fails with `error` when set (a real
// restart does not return when it succeeds).
class ScriptedRestart final : public Restart {
 public:
  std::optional<std::string> error;
  std::vector<std::string> started;  // the executable, or "this program"

  std::expected<void, std::string> restart(const std::optional<std::filesystem::path>& executable) override {
    started.push_back(executable ? executable->string() : std::string("this program"));
    if (error) return std::unexpected(*error);
    return {};
  }
};

}  // namespace dorvel
