/*
 * Imitates a window host with two label sets, the windows that exist and those now visible, plus
 * an ordered list of requests. Each request takes the mutex, is written down, and succeeds only if
 * its label exists.
 */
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
  return true;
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
