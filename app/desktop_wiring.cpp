#include "app/desktop_wiring.hpp"

#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "app/platform_services.hpp"
#include "transcription/warmup.hpp"

namespace dorvel {

DesktopWiring desktop_wiring() {
  auto state = std::make_shared<AppState>();
  DesktopWiring wiring;
  wiring.dispatcher = make_dispatcher(*state);
  wiring.install_platform_services = [](const AppHandle& app) {
    install_platform_services(app, PlatformRole::DesktopApp);
  };
  wire_desktop_session(wiring);
  // The handle that keeps `state` alive is the one these are called with.
  wiring.recording_active = [&state = *state] { return is_recording_active(state.recording); };
  wiring.schedule_warmup = [&state = *state](const AppHandle& app) {
    schedule_whisper_server_warmup(app, state.whisper_server, state.recording);
  };
  wiring.state = std::move(state);
  return wiring;
}

}  // namespace dorvel
