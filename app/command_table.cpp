#include "app/command_table.hpp"

#include "app/desktop_capabilities.hpp"
#include "core/product_services.hpp"
#include "core/start_at_login.hpp"
#include "core/tray_status.hpp"
#include "delivery/commands.hpp"
#include "delivery/permission_status.hpp"
#include "dictation/dictation_commands.hpp"
#include "models/model_files.hpp"
#include "models/model_install.hpp"
#include "models/model_removal.hpp"
#include "overlay/focused_input_anchor.hpp"
#include "storage/app_state_store.hpp"
#include "storage/internal_config_writer.hpp"
#include "storage/user_words_commands.hpp"
#include "transcription/commands.hpp"
#include "updates/updater.hpp"

namespace dorvel {

Dispatcher make_dispatcher(AppState& state, const Platform& platform, const TranscriptionSetup& transcription) {
  Dispatcher dispatcher;
  register_storage_commands(dispatcher);
  register_internal_config_commands(dispatcher);
  register_user_words_commands(dispatcher);
  register_model_catalogue_commands(dispatcher, transcription.models);
  register_model_install_commands(dispatcher, state.model_download_cancelled, transcription.models);
  // An engine that keeps the removed file loaded would hold its disk space.
  register_model_removal_commands(dispatcher, transcription.models, [&engine = state.engine](const std::filesystem::path& file) {
    auto guard = engine.lock();
    if (guard && (*guard)->has_value() && (**guard)->model_file() == file) (*guard)->reset();
  });
  register_transcription_commands(dispatcher, state.engine, state.recording, transcription);
  register_delivery_commands(dispatcher, {.desktop = platform.desktop,
                                          .clipboard = platform.clipboard,
                                          .windows = platform.windows});
  register_recording_commands(dispatcher, {state.recording, state.engine, state.transcription_cancelled, state.live},
                              {.audio_input = platform.audio_input, .desktop = platform.desktop}, transcription);
  register_permission_commands(dispatcher, {.audio_input = platform.audio_input,
                                            .desktop = platform.desktop,
                                            .system_settings = platform.system_settings});
  register_overlay_commands(dispatcher, platform.accessibility);
  register_start_at_login_commands(dispatcher, platform.login_start);
  register_desktop_capabilities_command(dispatcher, platform.profile, platform.desktop);
  register_tray_commands(dispatcher, platform.tray);
  register_update_commands(dispatcher, product_services(), running_installation());
  return dispatcher;
}

}  // namespace dorvel
