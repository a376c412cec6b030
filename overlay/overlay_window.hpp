#pragma once

#include "core/windows.hpp"

namespace dorvel {

// Makes the "voice-meter" window a panel that never takes the keyboard focus
// from the application the user dictates into. Runs once at start-up; reports
// nothing, and without the window or a cooperating window system it leaves an
// ordinary non-focusable window.
void configure_voice_overlay_window(WindowHost& windows);

}  // namespace dorvel
