#pragma once

#include <gio/gio.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "shell/global_shortcuts.hpp"

namespace dorvel {

// The interface's global shortcut through the desktop's GlobalShortcuts
// portal (KDE Plasma, and GNOME from version 48): the desktop asks the user
// to confirm the binding in its own dialog, the user may choose another key,
// and presses and releases arrive from the portal whichever window has the
// focus. A portal session binds once, so one shortcut is taken: the first
// one registered (Control+Space); others are refused, and Escape never is
// taken from every other application.
//
// Fails when the portal offers no global shortcuts. `app_id` is the
// desktop-file id the portal knows this application by.
std::expected<std::shared_ptr<GlobalShortcuts>, std::string> open_portal_shortcuts(GDBusConnection* bus,
                                                                                  std::string_view app_id,
                                                                                  GlobalShortcuts::Listener listener);

// Where no application may take a global shortcut (wlroots compositors,
// GNOME before 48): every registration fails with the way out, binding
// `dorvel toggle` in the desktop's own keyboard settings.
std::shared_ptr<GlobalShortcuts> make_command_only_shortcuts();

// The portal's notation of an accelerator: "Control+Space" is "CTRL+space".
std::string portal_trigger(std::string_view accelerator);

}  // namespace dorvel
