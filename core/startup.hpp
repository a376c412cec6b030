#pragma once

#include <expected>
#include <string>

#include "core/app_handle.hpp"

namespace dorvel {

// The desktop facilities the set-up hook brings up, in the order it does.
// The shell implements them over GTK; tests script them.
class SetupFacilities {
 public:
  virtual ~SetupFacilities() = default;
  virtual std::expected<void, std::string> register_global_shortcuts() = 0;
  virtual std::expected<void, std::string> register_updater() = 0;
  virtual std::expected<void, std::string> register_process_restart() = 0;
  virtual std::expected<void, std::string> setup_tray() = 0;
  virtual void configure_voice_overlay_window() = 0;
  virtual void schedule_whisper_server_warmup() = 0;
};

// Runs once the windows exist: shortcuts, the updater, process restart, the tray (a
// failure ends start-up), the overlay panel (its outcome is ignored) and the
// warm-up. The first failing step's error is returned and later steps do not
// run.
std::expected<void, std::string> run_setup_hook(SetupFacilities& facilities);

}  // namespace dorvel
