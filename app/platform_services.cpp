#include "app/platform_services.hpp"

#include "audio/audio_input.hpp"
#include "core/executable.hpp"
#include "delivery/clipboard.hpp"
#include "delivery/desktop.hpp"
#include "delivery/system_settings.hpp"
#include "overlay/focused_input_anchor.hpp"
#include "platform/linux/atspi_focus.hpp"
#include "platform/linux/autostart.hpp"
#include "platform/linux/desktop_settings.hpp"
#include "platform/linux/gtk_clipboard.hpp"
#include "platform/linux/pulse_audio_input.hpp"
#include "platform/linux/x11_desktop.hpp"

namespace dorvel {

void install_platform_services(const AppHandle& app) {
  // The sound server is reached lazily: a machine without one still starts,
  // and says so when asked.
  app.services().put<AudioInput>(std::make_shared<PulseAudioInput>());
  app.services().put<SystemSettings>(std::make_shared<LinuxSystemSettings>());
  app.services().put<AccessibilityFocus>(make_atspi_focus());
  app.services().put<LoginStart>(XdgAutostart::from_environment());
  if (auto desktop = open_x11_desktop()) app.services().put<Desktop>(*desktop);
  // Without the shell's main loop, copied text is served by a process of
  // this binary that outlives the command; the shell replaces this with the
  // clipboard of its own main loop.
  if (auto self = executable_path()) app.services().put<Clipboard>(make_clipboard_owner_process_clipboard(*self));
}

int run_clipboard_owner_process() { return run_clipboard_owner(); }

}  // namespace dorvel
