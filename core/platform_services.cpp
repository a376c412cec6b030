#include "core/platform_services.hpp"

#include "audio/audio_input.hpp"
#include "delivery/system_settings.hpp"
#include "platform/linux/desktop_settings.hpp"
#include "platform/linux/pulse_audio_input.hpp"

namespace dorvel {

void install_platform_services(const AppHandle& app) {
  // Both connect lazily: a machine without a sound server or a desktop still
  // starts, and says so when asked.
  app.services().put<AudioInput>(std::make_shared<PulseAudioInput>());
  app.services().put<SystemSettings>(std::make_shared<LinuxSystemSettings>());
}

}  // namespace dorvel
