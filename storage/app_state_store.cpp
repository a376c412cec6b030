#include "storage/app_state_store.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/dispatcher.hpp"
#include "core/json_document.hpp"
#include "core/private_files.hpp"
#include "core/system.hpp"
#include "core/try.hpp"
#include "storage/data_files.hpp"
#include "storage/user_words.hpp"

namespace dorvel {

namespace {

std::expected<std::filesystem::path, std::string> data_file_path(const AppHandle& app, const char* name) {
  auto dir = app.app_data_dir();
  if (!dir) return std::unexpected(fmt::format("Failed to resolve app data directory: {}", dir.error()));
  return *dir / name;
}

// Follows symbolic links, so a dangling link counts as absent. Every stat failure gives false
// whatever its errno, and the loaders then use defaults.
bool metadata_readable(const std::filesystem::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// The file's JSON; nullopt when the file is missing (the caller then uses
// the defaults).
std::expected<std::optional<JsonValue>, std::string> read_state_document(const std::filesystem::path& path) {
  if (!metadata_readable(path)) return std::optional<JsonValue>{};
  auto text = read_utf8_file(path);
  if (!text) return std::unexpected(fmt::format("Failed to read app state from {}: {}", path.string(), text.error()));
  auto document = parse_json_document(*text);
  if (!document) {
    return std::unexpected(fmt::format("Failed to parse app state from {}: {}", path.string(), document.error()));
  }
  return std::optional(std::move(*document));
}

std::expected<PersistedAppState, std::string> decode_state_document(const std::filesystem::path& path,
                                                                    const JsonValue& document) {
  auto state = decode_persisted_state(document);
  if (!state) return std::unexpected(fmt::format("Failed to parse app state from {}: {}", path.string(), state.error()));
  return sanitize_persisted_state(std::move(*state));
}

// The loading steps after the path is known; nullopt when the file is
// missing.
std::expected<std::optional<PersistedAppState>, std::string> read_state_file(const std::filesystem::path& path) {
  DORVEL_TRY_LET(auto document, read_state_document(path));
  if (!document) return std::optional<PersistedAppState>{};
  DORVEL_TRY_LET(auto state, decode_state_document(path, *document));
  return std::optional(std::move(state));
}

// What a save finds in the file before it writes: the record (when the file
// is readable) and the user's words (whenever its JSON is), so a save that
// gives only one of them keeps the other.
struct StoredState {
  bool unreadable = false;
  std::optional<PersistedAppState> state;
  UserWords words;
};

StoredState read_stored_state(const std::filesystem::path& path) {
  StoredState stored;
  auto document = read_state_document(path);
  if (!document) {
    stored.unreadable = true;
    return stored;
  }
  if (!*document) return stored;
  read_user_words(**document, stored.words);
  auto state = decode_state_document(path, **document);
  if (state) {
    stored.state = std::move(*state);
  } else {
    stored.unreadable = true;
  }
  return stored;
}

// Writes the record and the words as one file, in one step.
std::expected<void, std::string> write_state_file(const std::filesystem::path& path, const StoredState& before,
                                                  const PersistedAppState& state, const UserWords& words) {
  Json document = encode_persisted_state(sanitize_persisted_state(state));
  write_user_words(words, document);
  std::string bytes = document.dump(2, ' ', false, Json::error_handler_t::replace);
  // A file that exists but cannot be loaded holds the user's history in a
  // form we could not read; keep a copy before the save replaces it.
  if (before.unreadable) {
    if (auto backup = back_up_unreadable_file(path); !backup) {
      return std::unexpected(fmt::format("Failed to write app state to {}: could not keep a copy of the unreadable file: {}",
                                         path.string(), backup.error()));
    }
  }
  if (auto written = write_file_atomically(path, bytes); !written) {
    return std::unexpected(fmt::format("Failed to write app state to {}: {}", path.string(), written.error()));
  }
  return {};
}

// The steps every save takes before it reads the file: the path, its folder
// (created, private), and whether the file may be replaced at all.
std::expected<std::filesystem::path, std::string> prepare_save(const AppHandle& app) {
  DORVEL_TRY_LET(auto path, app_state_path(app));
  std::filesystem::path directory = path.parent_path();
  if (directory.empty()) return std::unexpected(fmt::format("Could not resolve app state directory for {}", path.string()));
  // The history is the user's own words: its folder is theirs alone.
  if (auto created = create_private_directories(directory); !created) {
    return std::unexpected(fmt::format("Failed to create app state directory {}: {}", directory.string(), created.error()));
  }
  // A file the save must not touch (read-only, a device behind a link) is
  // refused before anything else happens to it.
  if (auto target = resolve_save_target(path); !target) {
    return std::unexpected(fmt::format("Failed to write app state to {}: {}", path.string(), target.error()));
  }
  return path;
}

}  // namespace

std::expected<std::filesystem::path, std::string> app_state_path(const AppHandle& app) {
  return data_file_path(app, "app-state.json");
}

std::expected<PersistedAppState, std::string> load_app_state(const AppHandle& app) {
  DORVEL_TRY_LET(auto path, app_state_path(app));
  DORVEL_TRY_LET(auto state, read_state_file(path));
  return state.value_or(PersistedAppState{});
}

std::expected<void, std::string> save_app_state(const AppHandle& app, const PersistedAppState& state) {
  DORVEL_TRY_LET(auto path, prepare_save(app));
  StoredState stored = read_stored_state(path);
  return write_state_file(path, stored, state, stored.words);
}

std::expected<UserWords, std::string> load_user_words(const AppHandle& app) {
  DORVEL_TRY_LET(auto path, app_state_path(app));
  DORVEL_TRY_LET(auto document, read_state_document(path));
  UserWords words;
  if (document) read_user_words(*document, words);
  return words;
}

std::expected<UserWords, std::string> change_user_words(const AppHandle& app,
                                                        const std::function<void(UserWords&)>& change) {
  DORVEL_TRY_LET(auto path, prepare_save(app));
  StoredState stored = read_stored_state(path);
  UserWords words = stored.words;
  change(words);
  // An unreadable record is replaced by the defaults, as the next settings
  // save would; the copy kept beside it still has the old one.
  DORVEL_TRY(write_state_file(path, stored, stored.state.value_or(PersistedAppState{}), words));
  return words;
}

void remove_app_state_leftovers(const AppHandle& app) {
  if (auto path = app_state_path(app)) remove_save_leftovers(*path);
}

std::expected<InternalConfig, std::string> decode_internal_config(const JsonValue& document) {
  DORVEL_TRY_LET(auto object, JsonObjectReader::open(document, "struct InternalConfig"));
  DORVEL_TRY_LET(const JsonValue* field, object.field("analyticsDisabled", {"analytics_disabled"}));
  InternalConfig config;
  if (field != nullptr) {
    DORVEL_TRY_LET(bool value, json_as_bool(*field));
    config.analytics_disabled = value;
  }
  return config;
}

std::expected<InternalConfig, std::string> load_internal_config(const AppHandle& app) {
  DORVEL_TRY_LET(auto path, data_file_path(app, "internal-config.json"));
  // Only a file that is not there means the defaults; one that is there but
  // cannot be reached (a loop of links, a file where a folder belongs) may be
  // the one that turns analytics off, so it is an error like an unreadable one.
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return InternalConfig{};
    return std::unexpected(fmt::format("Failed to read internal config from {}: {}", path.string(), os_error_text(errno)));
  }
  auto text = read_utf8_file(path);
  if (!text) {
    return std::unexpected(fmt::format("Failed to read internal config from {}: {}", path.string(), text.error()));
  }
  auto parse_error = [&](const std::string& cause) {
    return std::unexpected(fmt::format("Failed to parse internal config from {}: {}", path.string(), cause));
  };
  auto document = parse_json_document(*text);
  if (!document) return parse_error(document.error());
  auto config = decode_internal_config(*document);
  if (!config) return parse_error(config.error());
  return config;
}

void register_storage_commands(Dispatcher& dispatcher) {
  dispatcher.add("load_internal_config", CommandMode::Sync, [](const AppHandle& app, const CommandArgs&) -> CommandResult {
                    DORVEL_TRY_LET(auto config, load_internal_config(app));
                    return Json{{"analyticsDisabled", config.analytics_disabled}};
                  });
  dispatcher.add("load_app_state", CommandMode::Sync, [](const AppHandle& app, const CommandArgs&) -> CommandResult {
                    DORVEL_TRY_LET(auto state, load_app_state(app));
                    return Json(encode_persisted_state(state));
                  });
  dispatcher.add("save_app_state", CommandMode::Sync, [](const AppHandle& app, const CommandArgs& args) -> CommandResult {
                    DORVEL_TRY_LET(const Json* object, args.required_object("state"));
                    auto state = decode_persisted_state(json_value_from(*object));
                    if (!state) return std::unexpected(args.error("state", state.error()));
                    DORVEL_TRY(save_app_state(app, *state));
                    return nullptr;
                  });
}

}  // namespace dorvel
