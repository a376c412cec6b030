#include "platform/scripted/scripted_windows.hpp"

#include <fmt/format.h>

namespace dorvel {

ScriptedWindowHost::ScriptedWindowHost(std::set<std::string> labels) : labels_(labels.begin(), labels.end()) {}

// The caller must hold mutex_, as this does not lock. The request is noted before the label is
// checked, so one for an unknown window is still in the list.
bool ScriptedWindowHost::record(std::string_view verb, std::string_view label) {
  requests_.push_back(fmt::format("{} {}", verb, label));
  return labels_.contains(label);
}

bool ScriptedWindowHost::has_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  return labels_.contains(label);
}

bool ScriptedWindowHost::show(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (!record("show", label)) return false;
  // Showing a visible window again changes nothing here, as visible_ is a set.
  visible_.emplace(label);
  return true;
}

bool ScriptedWindowHost::unminimize(std::string_view label) {
  std::lock_guard lock(mutex_);
  return record("unminimize", label);
}

bool ScriptedWindowHost::focus(std::string_view label) {
  std::lock_guard lock(mutex_);
  return record("focus", label);
}

bool ScriptedWindowHost::hide(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (!record("hide", label)) return false;
  visible_.erase(std::string(label));
  if (unmap_held_) on_screen_.emplace(label);
  return true;
}

bool ScriptedWindowHost::wait_until_hidden(std::string_view label, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  requests_.push_back(fmt::format("wait hidden {}", label));
  std::string name(label);
  return unmapped_.wait_for(lock, limit, [&] { return !visible_.contains(name) && !on_screen_.contains(name); });
}

void ScriptedWindowHost::hold_unmap(bool held) {
  std::lock_guard lock(mutex_);
  unmap_held_ = held;
}

void ScriptedWindowHost::release_unmap() {
  std::lock_guard lock(mutex_);
  on_screen_.clear();
  unmapped_.notify_all();
}

void ScriptedWindowHost::exit(int code) {
  std::lock_guard lock(mutex_);
  requests_.push_back(fmt::format("exit {}", code));
}

std::vector<std::string> ScriptedWindowHost::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool ScriptedWindowHost::is_visible(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return visible_.contains(label);
}

}  // namespace dorvel
