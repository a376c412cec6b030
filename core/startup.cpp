#include "core/startup.hpp"

#include "core/try.hpp"

namespace dorvel {

std::expected<void, std::string> run_setup_hook(SetupFacilities& facilities) {
  DORVEL_TRY(facilities.register_global_shortcuts());
  DORVEL_TRY(facilities.register_updater());
  DORVEL_TRY(facilities.register_process_restart());
  DORVEL_TRY(facilities.setup_tray());
  facilities.configure_voice_overlay_window();
  facilities.schedule_whisper_server_warmup();
  return {};
}

}  // namespace dorvel
