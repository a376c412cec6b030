#include "core/command_table.hpp"

#include <atomic>

#include "audio/recording_commands.hpp"
#include "core/app_state.hpp"
#include "core/start_at_login.hpp"
#include "delivery/commands.hpp"
#include "delivery/permission_status.hpp"
#include "models/model_files.hpp"
#include "models/model_install.hpp"
#include "overlay/focused_input_anchor.hpp"
#include "storage/app_state_store.hpp"
#include "transcription/commands.hpp"

namespace dorvel {

Dispatcher make_dispatcher() {
  Dispatcher dispatcher;
  // Handled here rather than by the installer: it only raises the flag the
  // running installation polls, and must answer even when none runs.
  dispatcher.add("cancel_model_download", CommandMode::Sync, [](const AppHandle& app, const CommandArgs&) -> CommandResult {
                    app.state().model_download_cancelled.store(true, std::memory_order_seq_cst);
                    return nullptr;
                  });
  register_storage_commands(dispatcher);
  register_model_catalogue_commands(dispatcher);
  register_model_install_commands(dispatcher);
  register_transcription_commands(dispatcher);
  register_delivery_commands(dispatcher);
  register_recording_commands(dispatcher);
  register_permission_commands(dispatcher);
  register_overlay_commands(dispatcher);
  register_start_at_login_commands(dispatcher);
  return dispatcher;
}

}  // namespace dorvel
