#include "delivery/unavailable.hpp"

#include <string>

namespace dorvel {

namespace {

std::unexpected<std::string> failure(const char* text) { return std::unexpected(std::string(text)); }

class NoDesktopSession final : public Desktop {
 public:
  std::expected<std::optional<FrontmostApp>, std::string> frontmost_application() override {
    return std::optional<FrontmostApp>{};
  }
  SyntheticInput synthetic_input() override { return SyntheticInput::Denied; }
  void request_synthetic_input(std::function<void(SyntheticInput)> done) override { done(SyntheticInput::Denied); }
  std::expected<std::string, std::string> paste(PasteSelections&) override { return failure(kNoDesktopSession); }
  std::expected<std::string, std::string> submit() override { return failure(kNoDesktopSession); }
  std::expected<Activation, std::string> activate_application(std::string_view) override {
    return failure(kNoDesktopSession);
  }
  // Nothing will have the focus: the keys fail anyway.
  bool wait_until_active(std::string_view, std::chrono::milliseconds) override { return false; }
};

class NoClipboard final : public Clipboard {
 public:
  std::expected<std::unique_ptr<ClipboardHandle>, std::string> open() override { return failure(kNoClipboard); }
};

class NoSystemSettings final : public SystemSettings {
 public:
  std::expected<void, std::string> open(SettingsPane) override { return failure(kNoSystemSettings); }
};

}  // namespace

std::shared_ptr<Desktop> unavailable_desktop() { return std::make_shared<NoDesktopSession>(); }

std::shared_ptr<Clipboard> unavailable_clipboard() { return std::make_shared<NoClipboard>(); }

std::shared_ptr<SystemSettings> unavailable_system_settings() { return std::make_shared<NoSystemSettings>(); }

}  // namespace dorvel
