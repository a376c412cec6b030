#pragma once

#include <expected>
#include <string>

#include "core/app_handle.hpp"

namespace dorvel {

// Writes the usage-events switch into internal-config.json, the settings
// switch's only writer: the file's other keys are kept, the old spelling of
// the switch gives way to the one written, and a file that cannot be read
// is kept beside as "internal-config.json.unreadable-{millis}.bak" before it
// is replaced. A new file is private (0600).
std::expected<void, std::string> save_analytics_disabled(const AppHandle& app, bool disabled);

class Dispatcher;
// save_internal_config {analyticsDisabled}: answers {"analyticsDisabled"}.
void register_internal_config_commands(Dispatcher& dispatcher);

}  // namespace dorvel
