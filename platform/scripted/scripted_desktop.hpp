#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/try.hpp"
#include "delivery/desktop.hpp"
#include "delivery/paste_target.hpp"

namespace dorvel {

// A desktop whose front application, paste chord and input permission tests
// set. Posted keys and activations are journalled ("key paste Ctrl+V",
// "activate org.example.App"), together with whatever the test notes in
// between. Waiting for the target's focus ("wait active org.example.App")
// ends when the application in front becomes the one waited for, which
// activation does at once (tests may hold that back and move the front
// later, from another thread), or at the wait's limit.
class ScriptedDesktop : public Desktop {
 public:
  std::expected<std::optional<FrontmostApp>, std::string> frontmost_application() override {
    std::lock_guard lock(mutex_);
    return front_;
  }
  SyntheticInput synthetic_input() override {
    std::lock_guard lock(mutex_);
    return input_;
  }
  void request_synthetic_input(std::function<void(SyntheticInput)> done) override {
    SyntheticInput answer;
    {
      std::lock_guard lock(mutex_);
      journal_.push_back("request synthetic input");
      if (request_answer_) input_ = *request_answer_;
      answer = input_;
    }
    done(answer);
  }
  std::expected<std::string, std::string> paste(PasteSelections& selections) override {
    std::unique_lock lock(mutex_);
    if (chord_reads_primary_) {
      lock.unlock();
      DORVEL_TRY(selections.offer_on_primary());
      lock.lock();
    }
    journal_.push_back("key paste " + chord_);
    if (auto it = key_errors_.find("paste"); it != key_errors_.end()) return std::unexpected(it->second);
    return "Scripted " + chord_;
  }
  std::expected<std::string, std::string> submit() override {
    std::lock_guard lock(mutex_);
    journal_.push_back("key submit Return");
    if (auto it = key_errors_.find("submit"); it != key_errors_.end()) return std::unexpected(it->second);
    return std::string("Scripted Return");
  }
  std::expected<Activation, std::string> activate_application(std::string_view id) override {
    std::lock_guard lock(mutex_);
    journal_.push_back(fmt::format("activate {}", id));
    auto result = activation_.value_or(Activation::Raised);
    if (result && (*result == Activation::Raised || *result == Activation::Launched) && !focus_held_) {
      front_ = front_after_activation_ ? *front_after_activation_ : FrontmostApp{std::string(id), std::string(id), std::nullopt};
      changed_.notify_all();
    }
    return result;
  }
  bool wait_until_active(std::string_view id, std::chrono::milliseconds limit) override {
    std::unique_lock lock(mutex_);
    journal_.push_back(id.empty() ? std::string("wait active (any paste target)") : fmt::format("wait active {}", id));
    std::string wanted(id);
    return changed_.wait_for(lock, limit, [&] {
      if (!front_ || !*front_) return false;
      return wanted.empty() ? may_receive_paste(**front_) : (*front_)->bundle_id == wanted;
    });
  }

  void set_front(std::expected<std::optional<FrontmostApp>, std::string> front) {
    std::lock_guard lock(mutex_);
    front_ = std::move(front);
    changed_.notify_all();
  }
  // Activation leaves the front as it is (a window manager that is slow to
  // move the focus, or never does).
  void hold_focus(bool held) {
    std::lock_guard lock(mutex_);
    focus_held_ = held;
  }
  void set_synthetic_input_available(bool available) {
    set_synthetic_input(available ? SyntheticInput::Granted : SyntheticInput::Denied);
  }
  void set_synthetic_input(SyntheticInput input) {
    std::lock_guard lock(mutex_);
    input_ = input;
  }
  // What the user answers when asked (nullopt: the question stays open, as
  // while a desktop's dialog is on screen).
  void answer_requests_with(std::optional<SyntheticInput> answer) {
    std::lock_guard lock(mutex_);
    request_answer_ = answer;
  }
  // What activate_application answers, and the application in front after a
  // successful activation (by default the application it was asked for).
  void set_activation(std::expected<Activation, std::string> result,
                      std::optional<FrontmostApp> front_after = std::nullopt) {
    std::lock_guard lock(mutex_);
    activation_ = std::move(result);
    front_after_activation_ = std::move(front_after);
  }
  // The chord the application in front pastes with, and whether it reads
  // PRIMARY.
  void set_paste_chord(std::string chord, bool reads_primary) {
    std::lock_guard lock(mutex_);
    chord_ = std::move(chord);
    chord_reads_primary_ = reads_primary;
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
  std::condition_variable changed_;
  bool focus_held_ = false;
  std::expected<std::optional<FrontmostApp>, std::string> front_ = std::optional<FrontmostApp>{};
  SyntheticInput input_ = SyntheticInput::Granted;
  std::optional<SyntheticInput> request_answer_;
  std::optional<std::expected<Activation, std::string>> activation_;
  std::optional<FrontmostApp> front_after_activation_;
  std::map<std::string, std::string> key_errors_;
  std::string chord_ = "Ctrl+V";
  bool chord_reads_primary_ = false;
  std::vector<std::string> journal_;
};

}  // namespace dorvel
