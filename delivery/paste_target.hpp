#pragma once

#include <expected>
#include <optional>
#include <string>

#include "delivery/desktop.hpp"

namespace dorvel {

// The application that should receive dictated text.
struct PasteTarget {
  std::string name;                      // trimmed, never empty
  std::optional<std::string> bundle_id;  // trimmed; absent when none or blank
};

// Whether a paste may go to this application: it has a name, and it is
// neither this application nor the desktop's settings.
bool may_receive_paste(const FrontmostApp& application);

// The application in front as a paste target: none for this application
// itself, for the desktop's settings, and when nothing is in front.
std::expected<std::optional<PasteTarget>, std::string> frontmost_paste_target(Desktop& desktop);

// "Name (id)", or "Name" without an id, or nullopt when there is no target or
// it could not be read.
std::optional<std::string> frontmost_paste_target_label(Desktop& desktop);

// Whether synthetic key events reach the application in front now.
bool accessibility_trusted(Desktop& desktop);

}  // namespace dorvel
