#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "delivery/clipboard.hpp"

namespace dorvel {

// A clipboard held in memory; tests read what was set and script failures
// of either step.
class ScriptedClipboard : public Clipboard, public std::enable_shared_from_this<ScriptedClipboard> {
 public:
  std::expected<std::unique_ptr<ClipboardHandle>, std::string> open() override {
    std::lock_guard lock(mutex_);
    if (open_error_) return std::unexpected(*open_error_);
    return std::make_unique<Handle>(shared_from_this());
  }

  std::optional<std::string> text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  void set_contents(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }
  void fail_open(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    open_error_ = std::move(error);
  }
  void fail_write(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    write_error_ = std::move(error);
  }

 private:
  class Handle : public ClipboardHandle {
   public:
    explicit Handle(std::shared_ptr<ScriptedClipboard> owner) : owner_(std::move(owner)) {}
    std::expected<void, std::string> set_text(std::string_view text) override {
      std::lock_guard lock(owner_->mutex_);
      if (owner_->write_error_) return std::unexpected(*owner_->write_error_);
      owner_->text_ = std::string(text);
      return {};
    }

   private:
    std::shared_ptr<ScriptedClipboard> owner_;
  };

  mutable std::mutex mutex_;
  std::optional<std::string> text_;
  std::optional<std::string> open_error_;
  std::optional<std::string> write_error_;
};

}  // namespace dorvel
