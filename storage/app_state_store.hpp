#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "core/app_handle.hpp"
#include "core/json_document.hpp"
#include "storage/persisted_state.hpp"

namespace dorvel {

std::expected<std::filesystem::path, std::string> app_state_path(const AppHandle& app);
std::expected<PersistedAppState, std::string> load_app_state(const AppHandle& app);
std::expected<void, std::string> save_app_state(const AppHandle& app, const PersistedAppState& state);

struct InternalConfig {
  bool analytics_disabled = false;
};
std::expected<InternalConfig, std::string> load_internal_config(const AppHandle& app);
// The record in a parsed internal-config.json; the error is the cause alone.
std::expected<InternalConfig, std::string> decode_internal_config(const JsonValue& document);

class Dispatcher;
// load_app_state, save_app_state, load_internal_config.
void register_storage_commands(Dispatcher& dispatcher);

}  // namespace dorvel
