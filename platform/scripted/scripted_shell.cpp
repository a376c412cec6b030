#include "platform/scripted/scripted_shell.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace dorvel {

namespace {

std::string describe(const WindowChange& change) {
  if (const auto* action = std::get_if<WindowAction>(&change)) {
    switch (*action) {
      case WindowAction::Show:
        return "show";
      case WindowAction::Hide:
        return "hide";
      case WindowAction::Unminimize:
        return "unminimize";
      case WindowAction::ToggleMaximize:
        return "toggleMaximize";
    }
  }
  if (const auto* move = std::get_if<MoveWindow>(&change)) return fmt::format("move {},{}", move->x, move->y);
  if (const auto* grow = std::get_if<SetWindowHeight>(&change)) return fmt::format("height {}", grow->height);
  const auto& flag = std::get<SetWindowFlag>(change);
  const char* name = flag.flag == WindowFlag::AlwaysOnTop ? "alwaysOnTop"
                     : flag.flag == WindowFlag::Focusable ? "focusable"
                                                          : "ignoreCursorEvents";
  return fmt::format("{} {}", name, flag.value);
}

}  // namespace

ScriptedShellHost::ScriptedShellHost() : ui_thread_(std::this_thread::get_id()) {}

void ScriptedShellHost::note(std::string entry) {
  if (std::this_thread::get_id() != ui_thread_) off_thread_ = true;
  journal_.push_back(std::move(entry));
}

bool ScriptedShellHost::has_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  return std::ranges::find(labels_, label) != labels_.end();
}

bool ScriptedShellHost::request(std::string_view verb, std::string_view label) {
  std::lock_guard lock(mutex_);
  journal_.push_back(fmt::format("{} {}", verb, label));
  return std::ranges::find(labels_, label) != labels_.end();
}

bool ScriptedShellHost::show(std::string_view label) { return request("show", label); }
bool ScriptedShellHost::unminimize(std::string_view label) { return request("unminimize", label); }
bool ScriptedShellHost::focus(std::string_view label) { return request("focus", label); }
bool ScriptedShellHost::hide(std::string_view label) { return request("hide", label); }

void ScriptedShellHost::exit(int code) {
  std::lock_guard lock(mutex_);
  journal_.push_back(fmt::format("exit {}", code));
}

void ScriptedShellHost::create_window(const WindowConfig& config) {
  std::lock_guard lock(mutex_);
  note(fmt::format("create {}", config.label));
  labels_.emplace_back(config.label);
}

std::vector<std::string> ScriptedShellHost::window_labels() const {
  std::lock_guard lock(mutex_);
  return labels_;
}

void ScriptedShellHost::deliver(std::string_view label, const Json& message) {
  std::lock_guard lock(mutex_);
  note(fmt::format("deliver {} {}", label, message.dump()));
  if (std::ranges::find(labels_, label) == labels_.end()) return;
  deliveries_.emplace_back(std::string(label), message);
}

void ScriptedShellHost::change_window(std::string_view label, const WindowChange& change) {
  std::lock_guard lock(mutex_);
  note(fmt::format("change {} {}", label, describe(change)));
}

WindowAnswer ScriptedShellHost::query_window(std::string_view label, WindowQuery query) {
  std::lock_guard lock(mutex_);
  note(fmt::format("query {} #{}", label, static_cast<int>(query)));
  auto it = answers_.find({std::string(label), query});
  return it != answers_.end() ? it->second : WindowAnswer(false);
}

void ScriptedShellHost::set_answer(std::string_view label, WindowQuery query, WindowAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_.insert_or_assign({std::string(label), query}, std::move(answer));
}

void ScriptedShellHost::post(std::function<void()> work) {
  if (std::this_thread::get_id() == ui_thread_) return work();
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  posted_.notify_all();
}

bool ScriptedShellHost::run_posted(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      if (!posted_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) break;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
  return done();
}

std::vector<std::string> ScriptedShellHost::journal() const {
  std::lock_guard lock(mutex_);
  return journal_;
}

std::vector<Json> ScriptedShellHost::delivered_to(std::string_view label) const {
  std::lock_guard lock(mutex_);
  std::vector<Json> out;
  for (const auto& [to, message] : deliveries_) {
    if (to == label) out.push_back(message);
  }
  return out;
}

bool ScriptedShellHost::stayed_on_ui_thread() const {
  std::lock_guard lock(mutex_);
  return !off_thread_;
}

// ---- shortcuts ----

void ScriptedGlobalShortcuts::register_shortcut(std::string_view label, std::string_view accelerator, Done done) {
  std::function<void()> answer;
  {
    std::lock_guard lock(mutex_);
    journal_.push_back(fmt::format("register {} {}", label, accelerator));
    if (taken_.contains(std::string(accelerator))) {
      answer = [done, accelerator = std::string(accelerator)] {
        done(std::unexpected(fmt::format("Shortcut {} is already taken by another application", accelerator)));
      };
    } else {
      owners_.insert_or_assign(std::string(accelerator), std::string(label));
      answer = [done] { done({}); };
    }
    if (hold_) {
      held_.push_back(std::move(answer));
      return;
    }
  }
  answer();
}

std::expected<void, std::string> ScriptedGlobalShortcuts::unregister(std::string_view accelerator) {
  std::lock_guard lock(mutex_);
  journal_.push_back(fmt::format("unregister {}", accelerator));
  owners_.erase(std::string(accelerator));
  return {};
}

std::expected<bool, std::string> ScriptedGlobalShortcuts::is_registered(std::string_view accelerator) const {
  std::lock_guard lock(mutex_);
  return owners_.contains(std::string(accelerator));
}

void ScriptedGlobalShortcuts::take_elsewhere(std::string accelerator) {
  std::lock_guard lock(mutex_);
  taken_.insert(std::move(accelerator));
}

void ScriptedGlobalShortcuts::hold_answers(bool hold) {
  std::lock_guard lock(mutex_);
  hold_ = hold;
}

void ScriptedGlobalShortcuts::answer_held() {
  std::vector<std::function<void()>> held;
  {
    std::lock_guard lock(mutex_);
    held.swap(held_);
  }
  for (auto& answer : held) answer();
}

bool ScriptedGlobalShortcuts::press(const std::string& accelerator, bool pressed) {
  std::string label;
  {
    std::lock_guard lock(mutex_);
    auto it = owners_.find(accelerator);
    if (it == owners_.end()) return false;
    label = it->second;
  }
  listener_(label, accelerator, pressed);
  return true;
}

std::vector<std::string> ScriptedGlobalShortcuts::journal() const {
  std::lock_guard lock(mutex_);
  return journal_;
}

}  // namespace dorvel
