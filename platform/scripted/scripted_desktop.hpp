#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include "delivery/desktop.hpp"

namespace dorvel {

// A desktop whose front application and input permission tests set.
class ScriptedDesktop : public Desktop {
 public:
  std::expected<std::optional<FrontmostApp>, std::string> frontmost_application() override {
    std::lock_guard lock(mutex_);
    return front_;
  }
  bool synthetic_input_available() override {
    std::lock_guard lock(mutex_);
    return input_available_;
  }

  void set_front(std::expected<std::optional<FrontmostApp>, std::string> front) {
    std::lock_guard lock(mutex_);
    front_ = std::move(front);
  }
  void set_synthetic_input_available(bool available) {
    std::lock_guard lock(mutex_);
    input_available_ = available;
  }

 private:
  std::mutex mutex_;
  std::expected<std::optional<FrontmostApp>, std::string> front_ = std::optional<FrontmostApp>{};
  bool input_available_ = true;
};

}  // namespace dorvel
