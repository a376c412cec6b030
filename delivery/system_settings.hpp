#pragma once

#include <expected>
#include <string>

namespace dorvel {

// The parts of the desktop's own settings a user visits to make dictation
// work.
enum class SettingsPane { Microphone, Accessibility };

// Opens the desktop's settings on a pane without waiting for them to close.
// The Linux implementation starts whichever settings tool is installed; tests
// script one.
class SystemSettings {
 public:
  virtual ~SystemSettings() = default;
  virtual std::expected<void, std::string> open(SettingsPane pane) = 0;
};

}  // namespace dorvel
