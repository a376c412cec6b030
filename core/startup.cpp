/*
 * Brings the desktop facilities up one after another, stopping at the first of the four fallible
 * steps that reports an error.
 */
#include "core/startup.hpp"

namespace dorvel {

std::expected<void, std::string> run_setup_hook(SetupFacilities& facilities) {
  if (auto ok = facilities.register_global_shortcuts(); !ok) return ok;
  if (auto ok = facilities.register_updater(); !ok) return ok;
  if (auto ok = facilities.register_process_restart(); !ok) return ok;
  if (auto ok = facilities.setup_tray(); !ok) return ok;
  // Reached only when the four steps above succeeded; neither call returns a result to check.
  facilities.configure_voice_overlay_window();
  facilities.schedule_whisper_server_warmup();
  return {};
}

}  // namespace dorvel
