#include "app/command_table.hpp"

#include "app/desktop_capabilities.hpp"
#include "core/start_at_login.hpp"
#include "delivery/commands.hpp"
#include "delivery/permission_status.hpp"
#include "dictation/dictation_commands.hpp"
#include "models/model_files.hpp"
#include "models/model_install.hpp"
#include "overlay/focused_input_anchor.hpp"
#include "storage/app_state_store.hpp"
#include "transcription/commands.hpp"

namespace dorvel {

Dispatcher make_dispatcher(AppState& state, const TranscriptionSetup& transcription) {
  Dispatcher dispatcher;
  register_storage_commands(dispatcher);
  register_model_catalogue_commands(dispatcher, transcription.models);
  register_model_install_commands(dispatcher, state.model_download_cancelled, transcription.models);
  register_transcription_commands(dispatcher, state.whisper_server, state.recording, transcription);
  register_delivery_commands(dispatcher);
  register_recording_commands(dispatcher, state.recording, state.whisper_server, transcription);
  register_permission_commands(dispatcher);
  register_overlay_commands(dispatcher);
  register_start_at_login_commands(dispatcher);
  register_desktop_capabilities_command(dispatcher);
  return dispatcher;
}

}  // namespace dorvel
