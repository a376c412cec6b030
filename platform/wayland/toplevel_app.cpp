#include "platform/wayland/toplevel_app.hpp"

namespace dorvel {

FrontmostApp frontmost_app_of(const Toplevel& window, const std::vector<DesktopEntry>& entries) {
  // The app id plays both parts of an X11 window class here.
  auto entry = match_window_class(entries, window.app_id, window.app_id);
  if (entry) return FrontmostApp{entry->name, entry->id, std::nullopt};
  std::optional<std::string> id;
  if (!window.app_id.empty()) id = window.app_id;
  return FrontmostApp{window.app_id, id, std::nullopt};
}

PasteChord paste_chord_of(const Toplevel& window, const std::vector<DesktopEntry>& entries) {
  return paste_chord_for(match_window_class(entries, window.app_id, window.app_id), window.app_id, window.app_id);
}

}  // namespace dorvel
