/*
 * Puts the same gate in front of both synthetic key presses: without a desktop service, or when
 * synthetic input is unavailable, the caller gets a fixed explanation and no key is sent.
 */
#include "delivery/keys.hpp"

namespace dorvel {

std::expected<std::string, std::string> send_paste_keystroke(const AppHandle& app, PasteSelections& selections) {
  auto desktop = app.service<Desktop>();
  if (!desktop || !desktop->synthetic_input_available()) return std::unexpected(std::string(kPastePermissionError));
  return desktop->paste(selections);
}

std::expected<std::string, std::string> send_submit_keystroke(const AppHandle& app) {
  auto desktop = app.service<Desktop>();
  if (!desktop || !desktop->synthetic_input_available()) return std::unexpected(std::string(kSubmitPermissionError));
  return desktop->submit();
}

}  // namespace dorvel
