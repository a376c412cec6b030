#pragma once

#include <string_view>

namespace dorvel {

// KDE's convention, which clipboard managers (Klipper, CopyQ, GPaste...)
// follow on X11 and Wayland alike: contents offered with this extra format,
// whose value is "secret", are not kept in their history. A paste that puts
// the earlier clipboard back offers its text with it, so the dictated text
// does not linger in the history either.
inline constexpr std::string_view kSecretHintType = "x-kde-passwordManagerHint";
inline constexpr std::string_view kSecretHintValue = "secret";

}  // namespace dorvel
