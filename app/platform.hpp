#pragma once

#include <memory>

#include "audio/audio_input.hpp"
#include "audio/unavailable.hpp"
#include "core/desktop_profile.hpp"
#include "core/start_at_login.hpp"
#include "core/tray_status.hpp"
#include "core/unavailable.hpp"
#include "core/windows.hpp"
#include "delivery/clipboard.hpp"
#include "delivery/desktop.hpp"
#include "delivery/system_settings.hpp"
#include "delivery/unavailable.hpp"
#include "overlay/focused_input_anchor.hpp"
#include "overlay/unavailable.hpp"

namespace dorvel {

// The platform facilities of one process, each resolved once by the
// composition root (platform_services.hpp) and handed to what uses it. None
// is ever null: a facility the process lacks is its stand-in, which fails
// with one clear text, and a default-made Platform is a process that has
// none of them.
struct Platform {
  std::shared_ptr<AudioInput> audio_input = unavailable_audio_input();
  std::shared_ptr<Desktop> desktop = unavailable_desktop();
  std::shared_ptr<Clipboard> clipboard = unavailable_clipboard();
  std::shared_ptr<SystemSettings> system_settings = unavailable_system_settings();
  std::shared_ptr<AccessibilityFocus> accessibility = unavailable_accessibility_focus();
  std::shared_ptr<LoginStart> login_start = unavailable_login_start();
  std::shared_ptr<WindowHost> windows = unavailable_windows();
  // Which method each facility uses, for the interface's explanations.
  std::shared_ptr<DesktopProfile> profile = std::make_shared<DesktopProfile>();
  // What the interface asks the tray to show: its language, a recording.
  std::shared_ptr<TrayStatus> tray = std::make_shared<TrayStatus>();
};

}  // namespace dorvel
