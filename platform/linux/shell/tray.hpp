#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <memory>
#include <string>

#include "core/app_handle.hpp"
#include "core/tray_status.hpp"
#include "core/windows.hpp"

typedef struct _AppIndicator AppIndicator;

namespace dorvel::shell {

// The tray icon and its menu, alive until the process ends.
class Tray {
 public:
  virtual ~Tray() = default;
  // The menu the icon opens (its items are named by their identifiers).
  virtual GtkMenu* menu() const = 0;
  virtual AppIndicator* indicator() const = 0;
};

// Builds the icon (drawn in code) and the menu of kTrayMenu; a chosen item
// goes to handle_tray_menu_item with `windows`. The menu speaks the language
// `status` holds and the icon shows a recording; both follow its changes.
// GTK thread.
std::expected<std::unique_ptr<Tray>, std::string> setup_tray(const AppHandle& app, std::shared_ptr<WindowHost> windows,
                                                             std::shared_ptr<TrayStatus> status);

}  // namespace dorvel::shell
