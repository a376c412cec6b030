/*
 * Turns tray choices and reopen requests into calls on the registered WindowHost and events for
 * the interface. The open functions share one path, which shows the main window and then emits the
 * event naming the view. The host is looked up on each call, so without one the window steps are
 * skipped.
 */
#include "core/windows.hpp"

#include "core/events.hpp"

namespace dorvel {

void show_main_window(const AppHandle& app) {
  auto windows = app.service<WindowHost>();
  if (!windows || !windows->has_window(kMainWindowLabel)) return;
  windows->show(kMainWindowLabel);
  windows->unminimize(kMainWindowLabel);
  windows->focus(kMainWindowLabel);
}

bool hide_main_window(const AppHandle& app) {
  auto windows = app.service<WindowHost>();
  if (!windows || !windows->has_window(kMainWindowLabel)) return false;
  // The result of hide is dropped, so true means that the window existed and the request was made.
  windows->hide(kMainWindowLabel);
  return true;
}

namespace {
// The event is emitted even when there is no main window, because show_main_window reports nothing
// back.
void show_then_emit(const AppHandle& app, const char* event) {
  show_main_window(app);
  app.emit(event, nullptr);
}
}  // namespace

void open_history_window(const AppHandle& app) { show_then_emit(app, events::kOpenHistory); }
void open_models_window(const AppHandle& app) { show_then_emit(app, events::kOpenModels); }
void open_settings_window(const AppHandle& app) { show_then_emit(app, events::kOpenSettings); }
void open_permissions_window(const AppHandle& app) { show_then_emit(app, events::kOpenPermissions); }

// The identifiers must match those in kTrayMenu. A separator's null id must not be passed, since a
// string_view cannot be built from a null pointer.
void handle_tray_menu_item(const AppHandle& app, std::string_view id) {
  if (id == "show") {
    show_main_window(app);
  } else if (id == "history") {
    open_history_window(app);
  } else if (id == "models") {
    open_models_window(app);
  } else if (id == "permissions") {
    open_permissions_window(app);
  } else if (id == "settings") {
    open_settings_window(app);
  } else if (id == "quit") {
    if (auto windows = app.service<WindowHost>()) windows->exit(0);
  }
}

void handle_reopen(const AppHandle& app, bool recording_active) {
  if (!recording_active) show_main_window(app);
}

}  // namespace dorvel
