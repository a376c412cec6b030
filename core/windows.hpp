#pragma once

#include <chrono>
#include <string_view>
#include <thread>

#include "core/app_handle.hpp"
#include "core/tray_status.hpp"

namespace dorvel {

inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kOverlayWindowLabel = "voice-meter";

// The shell's windows as the core sees them. Requests are messages to the
// GTK thread; they do not wait for the window to change, and a label that
// names no window is simply not there.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual bool has_window(std::string_view label) = 0;
  virtual bool show(std::string_view label) = 0;
  virtual bool unminimize(std::string_view label) = 0;
  virtual bool focus(std::string_view label) = 0;
  virtual bool hide(std::string_view label) = 0;
  // Waits, after hide(), until the window is off the screen: unmapped by the
  // X server, or its surface taken down by the Wayland compositor. False
  // when `limit` passed first; a host that cannot tell waits the limit out.
  // Never from the thread that runs the windows.
  virtual bool wait_until_hidden(std::string_view label, std::chrono::milliseconds limit) {
    (void)label;
    std::this_thread::sleep_for(limit);
    return false;
  }
  // Ends the application with the given exit code.
  virtual void exit(int code) = 0;
  // Whether the window may take keyboard focus; false when it cannot be set.
  virtual bool set_focusable(std::string_view label, bool focusable) {
    (void)label;
    (void)focusable;
    return false;
  }
  // Turns the window into a panel that never activates the application or
  // takes the keyboard focus, also when clicked; false when the window system
  // offers no such thing.
  virtual bool make_non_activating(std::string_view label) {
    (void)label;
    return false;
  }
};

// Show, restore and focus the main window; nothing when there is none.
void show_main_window(WindowHost& windows);
// The same, then the event that opens the section on the main window's page.
void open_history_window(const AppHandle& app, WindowHost& windows);
void open_models_window(const AppHandle& app, WindowHost& windows);
void open_settings_window(const AppHandle& app, WindowHost& windows);
void open_permissions_window(const AppHandle& app, WindowHost& windows);

// Hides the main window; false when there is no main window to hide.
bool hide_main_window(WindowHost& windows);

// The tray menu: identifiers, labels in the interface's two languages, and
// the handler for a chosen item. The first item starts or stops a dictation
// from the tray, so it is worded for what it will do.
struct TrayMenuItem {
  const char* id;  // nullptr for a separator
  const char* uk;
  const char* en;
};
inline constexpr const char* kTrayDictationItem = "dictation";
inline constexpr TrayMenuItem kTrayMenu[] = {
    {kTrayDictationItem, "Почати диктовку", "Start dictation"},
    {nullptr, nullptr, nullptr},
    {"show", "Показати вікно", "Show window"},
    {"history", "Історія", "History"},
    {"models", "Моделі", "Models"},
    {"permissions", "Дозволи", "Permissions"},
    {"settings", "Налаштування", "Settings"},
    {nullptr, nullptr, nullptr},
    {"quit", "Вийти", "Quit"},
};
inline constexpr const char* kTrayId = "main";
inline constexpr const char* kTrayTooltip = "Dorvel";

// An item's label for what the tray shows now: in the interface's language,
// and for the dictation item, start or stop.
std::string_view tray_item_label(const TrayMenuItem& item, const TrayState& state);
// Whether the item can be chosen now (no start or stop while transcribing).
bool tray_item_enabled(const TrayMenuItem& item, const TrayState& state);

// Performs the action of a tray item; unknown identifiers are ignored. The
// dictation item asks the main window's page to start or stop, as `dorvel
// toggle` does, and leaves the windows as they are: the text goes to the
// application the user works in.
void handle_tray_menu_item(const AppHandle& app, WindowHost& windows, std::string_view id);

// The reopen rule: a second launch shows the main window unless a recording
// session exists.
void handle_reopen(WindowHost& windows, bool recording_active);

}  // namespace dorvel
