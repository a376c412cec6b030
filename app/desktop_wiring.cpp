#include "app/desktop_wiring.hpp"

#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "app/platform_services.hpp"
#include "core/try.hpp"
#include "models/catalogue_override.hpp"
#include "models/model_install.hpp"
#include "storage/app_state_store.hpp"
#include "transcription/warmup.hpp"

namespace dorvel {

std::expected<DesktopWiring, std::string> desktop_wiring(std::span<const std::string_view> args) {
  // The models this run installs and loads, read once, here.
  DORVEL_TRY_LET(auto models, model_catalogue_for_options(args));
  const TranscriptionSetup transcription{.models = std::move(models)};
  auto state = std::make_shared<AppState>();
  DesktopWiring wiring;
  wiring.profile = std::make_shared<DesktopProfile>();
  // The handle that keeps `state` alive is the one these are called with.
  wiring.resolve_platform = [&state = *state, profile = wiring.profile, transcription](
                                const AppHandle& app, std::shared_ptr<Clipboard> main_loop_clipboard) {
    // Once per start, before any page can ask for a save.
    remove_app_state_leftovers(app);
    Platform platform = desktop_app_platform(app, std::move(main_loop_clipboard), profile);
    ShellPlatform shell{.login_start = platform.login_start, .tray_status = platform.tray};
    shell.make_dispatcher = [&state, platform = std::move(platform),
                             transcription](std::shared_ptr<WindowHost> windows) mutable {
      platform.windows = std::move(windows);
      return make_dispatcher(state, platform, transcription);
    };
    return shell;
  };
  wire_desktop_session(wiring);
  wiring.recording_active = [&state = *state] { return is_recording_active(state.recording); };
  wiring.schedule_warmup = [&state = *state, transcription](const AppHandle& app) {
    // Run once at start, before a page can ask for an installation: what a
    // crash left half-downloaded would otherwise stay until that model's next
    // installation.
    remove_partial_model_downloads(app, transcription.models.entries());
    schedule_engine_warmup(app, state.engine, state.recording, transcription);
  };
  wiring.state = std::move(state);
  return wiring;
}

}  // namespace dorvel
