#include "delivery/keys.hpp"

#include "delivery/desktop.hpp"
#include "delivery/paste_target.hpp"

namespace dorvel {

std::expected<std::string, std::string> send_paste_keystroke(const AppHandle& app) {
  auto desktop = app.service<Desktop>();
  if (!desktop || !desktop->synthetic_input_available()) return std::unexpected(std::string(kPastePermissionError));
  // The chord depends on the application that will receive it; when the
  // front cannot be read, the common chord is the better guess.
  auto front = desktop->frontmost_application();
  bool terminal = front && *front && (*front)->terminal;
  KeyChord chord{.key = "v", .control = true, .shift = terminal};
  if (auto posted = desktop->post_key(chord, "paste"); !posted) return std::unexpected(posted.error());
  return std::string(terminal ? kTerminalPasteMethod : kPasteMethod);
}

std::expected<std::string, std::string> send_submit_keystroke(const AppHandle& app) {
  auto desktop = app.service<Desktop>();
  if (!desktop || !desktop->synthetic_input_available()) return std::unexpected(std::string(kSubmitPermissionError));
  if (auto posted = desktop->post_key(KeyChord{.key = "Return"}, "submit"); !posted) {
    return std::unexpected(posted.error());
  }
  return std::string(kSubmitMethod);
}

}  // namespace dorvel
