#include "delivery/permission_status.hpp"

#include <fmt/format.h>

#include "audio/microphone_access.hpp"
#include "audio/recording_errors.hpp"
#include "core/dispatcher.hpp"
#include "core/try.hpp"
#include "delivery/paste_target.hpp"

namespace dorvel {

namespace {

void describe_microphone(AudioInput& input, PermissionStatus& status) {
  std::unique_ptr<InputDevice> device = input.default_input_device();
  if (!device) {
    status.microphone_detail = recording_errors::kNoInputDevice;
    return;
  }
  std::string name = device->name().value_or(recording_errors::kDefaultDeviceName);
  auto config = device->default_input_config();
  if (!config) {
    status.microphone_detail = fmt::format("Input device found, but config is unavailable: {}", config.error());
    return;
  }
  status.microphone_available = true;
  status.microphone_detail = fmt::format("{}: {} Hz / {} ch", name, config->sample_rate, config->channels);
}

CommandResult open_settings(SystemSettings& settings, SettingsPane pane) {
  DORVEL_TRY(settings.open(pane));
  return nullptr;
}

}  // namespace

// Takes a plain int so that a value outside the enumeration can still be reported: 9 would give
// "unknown(9)" if no enumerator has that value.
std::string microphone_permission_label(const std::expected<int, std::string>& status) {
  if (!status) return fmt::format("unavailable: {}", status.error());
  switch (*status) {
    case static_cast<int>(MicrophoneAuthorization::NotDetermined): return "not_determined";
    case static_cast<int>(MicrophoneAuthorization::Restricted): return "restricted";
    case static_cast<int>(MicrophoneAuthorization::Denied): return "denied";
    case static_cast<int>(MicrophoneAuthorization::Authorized): return "authorized";
    default: return fmt::format("unknown({})", *status);
  }
}

PermissionStatus permission_status(AudioInput& input, Desktop& desktop) {
  PermissionStatus status;
  describe_microphone(input, status);
  status.microphone_permission = microphone_permission_label(microphone_authorization_status(input));
  status.accessibility_granted = accessibility_trusted(desktop);
  return status;
}

Json to_json(const PermissionStatus& status) {
  return Json{{"accessibility_granted", status.accessibility_granted},
              {"microphone_available", status.microphone_available},
              {"microphone_detail", status.microphone_detail},
              {"microphone_permission", status.microphone_permission}};
}

void register_permission_commands(Dispatcher& dispatcher, PermissionFacilities facilities) {
  dispatcher.add("permission_status", CommandMode::Sync, [facilities](const AppHandle&, const CommandArgs&) -> CommandResult {
    return to_json(permission_status(*facilities.audio_input, *facilities.desktop));
  });
  dispatcher.add("open_microphone_settings", CommandMode::Sync, [facilities](const AppHandle&, const CommandArgs&) {
    return open_settings(*facilities.system_settings, SettingsPane::Microphone);
  });
  dispatcher.add("open_accessibility_settings", CommandMode::Sync,
                 [facilities](const AppHandle&, const CommandArgs&) -> CommandResult {
                   // Where the desktop itself asks its user (the portal's dialog),
                   // asking is what opens the way; the answer shows in the next
                   // permission_status.
                   if (facilities.desktop->synthetic_input() == SyntheticInput::NotDetermined) {
                     facilities.desktop->request_synthetic_input([](SyntheticInput) {});
                     return nullptr;
                   }
                   return open_settings(*facilities.system_settings, SettingsPane::Accessibility);
                 });
}

}  // namespace dorvel
