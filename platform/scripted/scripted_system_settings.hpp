/*
 * Answers requests to open settings panes by noting them in order, repeats included, under a
 * mutex. While a failure is scripted, open() returns it and records nothing; passing nullopt to
 * fail_with() lets later requests succeed again.
 */
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "delivery/system_settings.hpp"

namespace dorvel {

// Desktop settings that record which panes were opened, or fail on demand.
class ScriptedSystemSettings final : public SystemSettings {
 public:
  std::expected<void, std::string> open(SettingsPane pane) override {
    std::lock_guard lock(mutex_);
    if (failure_) return std::unexpected(*failure_);
    opened_.push_back(pane);
    return {};
  }
  void fail_with(std::optional<std::string> failure) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
  }
  // Returns a copy, so the caller can inspect it without holding the lock.
  std::vector<SettingsPane> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
  std::vector<SettingsPane> opened_;
};

}  // namespace dorvel
