#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "core/app_handle.hpp"
#include "core/json_document.hpp"
#include "storage/persisted_state.hpp"
#include "storage/user_words.hpp"

namespace dorvel {

std::expected<std::filesystem::path, std::string> app_state_path(const AppHandle& app);
std::expected<PersistedAppState, std::string> load_app_state(const AppHandle& app);
// Creates the data folder with mode 0700 and a new file with mode 0600; an
// existing file keeps its mode. The user's words in the file stay as they
// are.
std::expected<void, std::string> save_app_state(const AppHandle& app, const PersistedAppState& state);

// The user's words in app-state.json: empty lists when there is no file,
// the read or parse error of load_app_state when its JSON cannot be read. A
// file whose record is broken still gives its words.
std::expected<UserWords, std::string> load_user_words(const AppHandle& app);
// Reads the words, lets `change` alter them and saves the file with the
// record it holds; answers the words as saved. Failures are those of
// save_app_state.
std::expected<UserWords, std::string> change_user_words(const AppHandle& app,
                                                        const std::function<void(UserWords&)>& change);
// At the start of a process: what saves of app-state.json by processes that
// have ended left behind (see remove_save_leftovers).
void remove_app_state_leftovers(const AppHandle& app);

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
