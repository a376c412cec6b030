#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/windows.hpp"

namespace dorvel {

// A window host for tests: windows exist by label, every request is recorded
// as "show main", "hide main", "wait hidden main", "exit 0", ... in order. A
// hidden window is off the screen at once, unless a test holds that back
// and lets it go later (from another thread), or never.
class ScriptedWindowHost final : public WindowHost {
 public:
  explicit ScriptedWindowHost(std::set<std::string> labels = {kMainWindowLabel, kOverlayWindowLabel});

  bool has_window(std::string_view label) override;
  bool show(std::string_view label) override;
  bool unminimize(std::string_view label) override;
  bool focus(std::string_view label) override;
  bool hide(std::string_view label) override;
  bool wait_until_hidden(std::string_view label, std::chrono::milliseconds limit) override;
  void exit(int code) override;

  std::vector<std::string> requests() const;
  bool is_visible(std::string_view label) const;
  // While held, a hidden window stays on the screen until release_unmap.
  void hold_unmap(bool held);
  void release_unmap();

 private:
  bool record(std::string_view verb, std::string_view label);
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> labels_;
  std::set<std::string, std::less<>> visible_;
  std::set<std::string, std::less<>> on_screen_;  // hidden, but not yet unmapped
  bool unmap_held_ = false;
  std::condition_variable unmapped_;
  std::vector<std::string> requests_;
};

}  // namespace dorvel
