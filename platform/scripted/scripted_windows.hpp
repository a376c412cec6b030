#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/windows.hpp"

namespace dorvel {

// A window host for tests: windows exist by label, every request is recorded
// as "show main", "hide main", "exit 0", ... in order.
class ScriptedWindowHost final : public WindowHost {
 public:
  explicit ScriptedWindowHost(std::set<std::string> labels = {kMainWindowLabel, kOverlayWindowLabel});

  bool has_window(std::string_view label) override;
  bool show(std::string_view label) override;
  bool unminimize(std::string_view label) override;
  bool focus(std::string_view label) override;
  bool hide(std::string_view label) override;
  void exit(int code) override;

  std::vector<std::string> requests() const;
  bool is_visible(std::string_view label) const;

 private:
  bool record(std::string_view verb, std::string_view label);
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> labels_;
  std::set<std::string, std::less<>> visible_;
  std::vector<std::string> requests_;
};

}  // namespace dorvel
