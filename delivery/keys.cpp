#include "delivery/keys.hpp"

namespace dorvel {

namespace {

// Why keys cannot be sent, worded for what the user can do about it.
const char* refusal(SyntheticInput access, const char* denied, const char* consent) {
  switch (access) {
    case SyntheticInput::Granted:
      return nullptr;
    case SyntheticInput::NotDetermined:
      return consent;
    case SyntheticInput::ClipboardOnly:
      return kPasteUnsupportedError;
    case SyntheticInput::Denied:
      break;
  }
  return denied;
}

}  // namespace

std::expected<std::string, std::string> send_paste_keystroke(Desktop& desktop, PasteSelections& selections) {
  if (const char* refused = refusal(desktop.synthetic_input(), kPastePermissionError, kPasteConsentError)) {
    return std::unexpected(std::string(refused));
  }
  return desktop.paste(selections);
}

std::expected<std::string, std::string> send_submit_keystroke(Desktop& desktop) {
  if (const char* refused = refusal(desktop.synthetic_input(), kSubmitPermissionError, kSubmitConsentError)) {
    return std::unexpected(std::string(refused));
  }
  return desktop.submit();
}

}  // namespace dorvel
