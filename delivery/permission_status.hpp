#pragma once

#include <expected>
#include <memory>
#include <string>

#include "audio/audio_input.hpp"
#include "core/json.hpp"
#include "delivery/desktop.hpp"
#include "delivery/system_settings.hpp"

namespace dorvel {

// Whether dictation can work on this machine: a microphone to record from,
// access to it, and synthetic input for the paste.
struct PermissionStatus {
  bool accessibility_granted = false;
  bool microphone_available = false;
  std::string microphone_detail;      // "{name}: {rate} Hz / {channels} ch", or why there is none
  std::string microphone_permission;  // "authorized", "denied", ..., "unavailable: {message}"
};

// Never fails: every problem is described inside the record. Opens no stream
// and asks the user nothing.
PermissionStatus permission_status(AudioInput& input, Desktop& desktop);

// The wire name of a microphone authorization status value.
std::string microphone_permission_label(const std::expected<int, std::string>& status);

Json to_json(const PermissionStatus& status);

// What the permission commands use, each never null: a stand-in where the
// process has no such facility.
struct PermissionFacilities {
  std::shared_ptr<AudioInput> audio_input;
  std::shared_ptr<Desktop> desktop;
  std::shared_ptr<SystemSettings> system_settings;
};

class Dispatcher;
// permission_status, open_microphone_settings, open_accessibility_settings.
void register_permission_commands(Dispatcher& dispatcher, PermissionFacilities facilities);

}  // namespace dorvel
