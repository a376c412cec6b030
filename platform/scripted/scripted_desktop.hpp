#pragma once

#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "delivery/desktop.hpp"

namespace dorvel {

// A desktop whose front application and input permission tests set. Posted
// keys and activations are journalled ("key paste ctrl+v", "activate
// org.example.App"), together with whatever the test notes in between.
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
  std::expected<void, std::string> post_key(const KeyChord& chord, std::string_view label) override {
    std::lock_guard lock(mutex_);
    journal_.push_back(fmt::format("key {} {}{}{}", label, chord.control ? "ctrl+" : "", chord.shift ? "shift+" : "",
                                   chord.key));
    if (auto it = key_errors_.find(std::string(label)); it != key_errors_.end()) return std::unexpected(it->second);
    return {};
  }
  std::expected<Activation, std::string> activate_application(std::string_view id) override {
    std::lock_guard lock(mutex_);
    journal_.push_back(fmt::format("activate {}", id));
    if (activation_ && *activation_ && (**activation_ == Activation::Raised || **activation_ == Activation::Launched) &&
        front_after_activation_) {
      front_ = *front_after_activation_;
    }
    return activation_.value_or(Activation::Raised);
  }

  void set_front(std::expected<std::optional<FrontmostApp>, std::string> front) {
    std::lock_guard lock(mutex_);
    front_ = std::move(front);
  }
  void set_synthetic_input_available(bool available) {
    std::lock_guard lock(mutex_);
    input_available_ = available;
  }
  // What activate_application answers, and the application in front after a
  // successful activation.
  void set_activation(std::expected<Activation, std::string> result,
                      std::optional<FrontmostApp> front_after = std::nullopt) {
    std::lock_guard lock(mutex_);
    activation_ = std::move(result);
    front_after_activation_ = std::move(front_after);
  }
  void fail_key(std::string label, std::string error) {
    std::lock_guard lock(mutex_);
    key_errors_[std::move(label)] = std::move(error);
  }
  void note(std::string entry) {
    std::lock_guard lock(mutex_);
    journal_.push_back(std::move(entry));
  }
  std::vector<std::string> journal() const {
    std::lock_guard lock(mutex_);
    return journal_;
  }

 private:
  mutable std::mutex mutex_;
  std::expected<std::optional<FrontmostApp>, std::string> front_ = std::optional<FrontmostApp>{};
  bool input_available_ = true;
  std::optional<std::expected<Activation, std::string>> activation_;
  std::optional<FrontmostApp> front_after_activation_;
  std::map<std::string, std::string> key_errors_;
  std::vector<std::string> journal_;
};

}  // namespace dorvel
