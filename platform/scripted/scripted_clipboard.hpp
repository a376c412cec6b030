#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "delivery/clipboard.hpp"

namespace dorvel {

// A clipboard held in memory; tests read what was set, script failures of
// either step and whether the target takes the text of a paste. Paste
// offers are journalled ("offer keep", "offer primary", "expect fetch").
class ScriptedClipboard : public Clipboard, public std::enable_shared_from_this<ScriptedClipboard> {
 public:
  // Needs the clipboard to be owned by a shared_ptr already, since shared_from_this() throws
  // std::bad_weak_ptr otherwise. A scripted open error returns first, without making a handle.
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
  // Whether the clipboard can tell that the target has put the text in
  // place (as on X11); otherwise that wait runs to its limit.
  void set_placing_known(bool known) {
    std::lock_guard lock(mutex_);
    placing_known_ = known;
  }
  void set_target_takes_text(bool takes) {
    std::lock_guard lock(mutex_);
    target_takes_text_ = takes;
  }
  std::optional<std::string> primary() const {
    std::lock_guard lock(mutex_);
    return primary_;
  }
  std::vector<std::string> journal() const {
    std::lock_guard lock(mutex_);
    return journal_;
  }

 private:
  // Shares ownership of the clipboard, so a handle stays usable after the test has dropped its own
  // pointer.
  class Handle : public ClipboardHandle {
   public:
    explicit Handle(std::shared_ptr<ScriptedClipboard> owner) : owner_(std::move(owner)) {}
    std::expected<void, std::string> set_text(std::string_view text) override {
      std::lock_guard lock(owner_->mutex_);
      if (owner_->write_error_) return std::unexpected(*owner_->write_error_);
      owner_->text_ = std::string(text);
      return {};
    }

    std::expected<std::unique_ptr<PasteOffer>, std::string> offer_for_paste(std::string_view text,
                                                                           const PasteOfferOptions& options) override {
      std::lock_guard lock(owner_->mutex_);
      // A scripted error returns before anything changes, so neither the text nor the journal
      // shows the failed offer.
      if (owner_->write_error_) return std::unexpected(*owner_->write_error_);
      owner_->text_ = std::string(text);
      owner_->journal_.push_back(options.keep_previous ? "offer keep" : "offer");
      return std::make_unique<Offer>(owner_, std::string(text));
    }

   private:
    std::shared_ptr<ScriptedClipboard> owner_;
  };

  class Offer : public PasteOffer {
   public:
    Offer(std::shared_ptr<ScriptedClipboard> owner, std::string text) : owner_(std::move(owner)), text_(std::move(text)) {}
    std::expected<void, std::string> offer_on_primary() override {
      std::lock_guard lock(owner_->mutex_);
      owner_->journal_.push_back("offer primary");
      owner_->primary_ = text_;
      return {};
    }
    void expect_fetch() override {
      std::lock_guard lock(owner_->mutex_);
      owner_->journal_.push_back("expect fetch");
    }
    bool wait_for_fetch(std::chrono::milliseconds) override {
      std::lock_guard lock(owner_->mutex_);
      return owner_->target_takes_text_;
    }
    bool wait_until_placed(std::chrono::milliseconds limit) override {
      {
        std::lock_guard lock(owner_->mutex_);
        if (owner_->placing_known_) return true;
      }
      std::this_thread::sleep_for(limit);
      return false;
    }

   private:
    std::shared_ptr<ScriptedClipboard> owner_;
    std::string text_;
  };

  mutable std::mutex mutex_;
  std::optional<std::string> text_;
  std::optional<std::string> open_error_;
  std::optional<std::string> write_error_;
  std::optional<std::string> primary_;
  bool target_takes_text_ = true;
  bool placing_known_ = true;
  std::vector<std::string> journal_;
};

}  // namespace dorvel
