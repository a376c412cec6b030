#include "core/windows.hpp"

#include "core/events.hpp"

namespace dorvel {

void show_main_window(WindowHost& windows) {
  if (!windows.has_window(kMainWindowLabel)) return;
  windows.show(kMainWindowLabel);
  windows.unminimize(kMainWindowLabel);
  windows.focus(kMainWindowLabel);
}

bool hide_main_window(WindowHost& windows) {
  if (!windows.has_window(kMainWindowLabel)) return false;
  windows.hide(kMainWindowLabel);
  return true;
}

namespace {
void show_then_emit(const AppHandle& app, WindowHost& windows, const char* event) {
  show_main_window(windows);
  app.emit(event, nullptr);
}
}  // namespace

void open_history_window(const AppHandle& app, WindowHost& windows) { show_then_emit(app, windows, events::kOpenHistory); }
void open_models_window(const AppHandle& app, WindowHost& windows) { show_then_emit(app, windows, events::kOpenModels); }
void open_settings_window(const AppHandle& app, WindowHost& windows) {
  show_then_emit(app, windows, events::kOpenSettings);
}
void open_permissions_window(const AppHandle& app, WindowHost& windows) {
  show_then_emit(app, windows, events::kOpenPermissions);
}

std::string_view tray_item_label(const TrayMenuItem& item, const TrayState& state) {
  const bool english = state.language == "en";
  if (item.id != nullptr && std::string_view(item.id) == kTrayDictationItem &&
      state.dictation == TrayState::Dictation::Recording) {
    return english ? "Stop dictation" : "Зупинити диктовку";
  }
  return english ? item.en : item.uk;
}

bool tray_item_enabled(const TrayMenuItem& item, const TrayState& state) {
  return item.id == nullptr || std::string_view(item.id) != kTrayDictationItem ||
         state.dictation != TrayState::Dictation::Busy;
}

void handle_tray_menu_item(const AppHandle& app, WindowHost& windows, std::string_view id) {
  if (id == kTrayDictationItem) {
    app.emit_to(kMainWindowLabel, events::kDictationAction, Json{{"action", "toggle"}});
  } else if (id == "show") {
    show_main_window(windows);
  } else if (id == "history") {
    open_history_window(app, windows);
  } else if (id == "models") {
    open_models_window(app, windows);
  } else if (id == "permissions") {
    open_permissions_window(app, windows);
  } else if (id == "settings") {
    open_settings_window(app, windows);
  } else if (id == "quit") {
    windows.exit(0);
  }
}

void handle_reopen(WindowHost& windows, bool recording_active) {
  if (!recording_active) show_main_window(windows);
}

}  // namespace dorvel
