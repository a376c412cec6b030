#include "app/desktop_wiring.hpp"

#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "app/platform_services.hpp"
#include "core/try.hpp"
#include "models/catalogue_override.hpp"
#include "transcription/warmup.hpp"

namespace dorvel {

namespace {

// The models this run installs and loads: the compiled-in catalogue, with
// the entries of each `--model-catalogue=FILE` in turn. Read once, here.
std::expected<ModelCatalogue, std::string> model_catalogue_for(std::span<const std::string_view> args) {
  ModelCatalogue catalogue;
  for (auto arg : args) {
    if (!arg.starts_with(kModelCatalogueFlag)) continue;
    DORVEL_TRY_LET(auto next, load_model_catalogue_override(std::string(arg.substr(kModelCatalogueFlag.size())),
                                                            std::move(catalogue)));
    catalogue = std::move(next);
  }
  return catalogue;
}

}  // namespace

std::expected<DesktopWiring, std::string> desktop_wiring(std::span<const std::string_view> args) {
  DORVEL_TRY_LET(auto models, model_catalogue_for(args));
  const TranscriptionSetup transcription{.models = std::move(models)};
  auto state = std::make_shared<AppState>();
  DesktopWiring wiring;
  wiring.profile = std::make_shared<DesktopProfile>();
  // The handle that keeps `state` alive is the one these are called with.
  wiring.resolve_platform = [&state = *state, profile = wiring.profile, transcription](
                                const AppHandle& app, std::shared_ptr<Clipboard> main_loop_clipboard) {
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
    schedule_engine_warmup(app, state.engine, state.recording, transcription);
  };
  wiring.state = std::move(state);
  return wiring;
}

}  // namespace dorvel
