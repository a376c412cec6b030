#include "storage/internal_config_writer.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/dispatcher.hpp"
#include "core/json.hpp"
#include "core/json_document.hpp"
#include "core/system.hpp"
#include "core/try.hpp"
#include "storage/app_state_store.hpp"
#include "storage/data_files.hpp"

namespace dorvel {

namespace {

constexpr const char* kFileName = "internal-config.json";

// What the file holds now, as an object to write the switch into; nullopt
// when there is no file, an error when there is one that cannot be read.
std::expected<std::optional<Json>, std::string> current_contents(const std::filesystem::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::optional<Json>{};
  DORVEL_TRY_LET(auto text, read_utf8_file(path));
  DORVEL_TRY_LET(auto document, parse_json_document(text));
  // The reader's own rules: one object, the switch given once.
  DORVEL_TRY(decode_internal_config(document));
  return std::optional(json_from_value(document));
}

}  // namespace

std::expected<void, std::string> save_analytics_disabled(const AppHandle& app, bool disabled) {
  auto dir = app.app_data_dir();
  if (!dir) return std::unexpected(fmt::format("Failed to resolve app data directory: {}", dir.error()));
  const std::filesystem::path path = *dir / kFileName;
  auto fail = [&](std::string_view cause) {
    return std::unexpected(fmt::format("Failed to write internal config to {}: {}", path.string(), cause));
  };
  std::error_code error;
  std::filesystem::create_directories(*dir, error);
  if (error) return fail(os_error_text(error.value()));
  if (auto target = resolve_save_target(path); !target) return fail(target.error());

  Json config = Json::object();
  auto contents = current_contents(path);
  if (contents) {
    if (*contents) config = std::move(**contents);
  } else if (auto backup = back_up_unreadable_file(path); !backup) {
    return fail(fmt::format("could not keep a copy of the unreadable file: {}", backup.error()));
  }
  config.erase("analytics_disabled");
  config["analyticsDisabled"] = disabled;
  if (auto written = write_file_atomically(path, config.dump(2, ' ', false, Json::error_handler_t::replace) + "\n", 0600);
      !written) {
    return fail(written.error());
  }
  return {};
}

void register_internal_config_commands(Dispatcher& dispatcher) {
  dispatcher.add("save_internal_config", CommandMode::Sync, [](const AppHandle& app, const CommandArgs& args) -> CommandResult {
    DORVEL_TRY_LET(bool disabled, args.required_bool("analyticsDisabled"));
    DORVEL_TRY(save_analytics_disabled(app, disabled));
    return Json{{"analyticsDisabled", disabled}};
  });
}

}  // namespace dorvel
