#include "models/model_removal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/dispatcher.hpp"
#include "core/system.hpp"
#include "core/try.hpp"
#include "core/unique_fd.hpp"
#include "models/model_install.hpp"

namespace dorvel {

namespace {

// Removes `name` from the open folder when it is a file or a link; true when
// something was removed.
std::expected<bool, std::string> remove_entry(int dir, const std::filesystem::path& folder, const std::string& name) {
  struct stat info;
  if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(fmt::format("Failed to inspect {}: {}", (folder / name).string(), os_error_text(errno)));
  }
  if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
    return std::unexpected(fmt::format("Failed to remove {}: not a model file", (folder / name).string()));
  }
  if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
    return std::unexpected(fmt::format("Failed to remove {}: {}", (folder / name).string(), os_error_text(errno)));
  }
  return true;
}

}  // namespace

std::expected<ModelStatus, std::string> remove_app_model(const AppHandle& app, const ModelSpec& spec) {
  DORVEL_TRY_LET(auto file, app_model_path(app, spec.file_name));
  const std::filesystem::path folder = file.parent_path();
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) {
    if (errno == ENOENT) return std::unexpected(fmt::format("{} is not installed in {}", spec.label, folder.string()));
    return std::unexpected(fmt::format("Failed to open {}: {}", folder.string(), os_error_text(errno)));
  }
  DORVEL_TRY_LET(bool removed, remove_entry(dir.get(), folder, file.filename().string()));
  // A transfer that was given up leaves its partial file; it goes too.
  DORVEL_TRY_LET(bool partial, remove_entry(dir.get(), folder, partial_model_path(file).filename().string()));
  if (!removed && !partial) return std::unexpected(fmt::format("{} is not installed in {}", spec.label, folder.string()));
  return model_status(app, spec);
}

void register_model_removal_commands(Dispatcher& dispatcher, ModelCatalogue catalogue,
                                     std::function<void(const std::filesystem::path&)> release) {
  dispatcher.add("remove_model", CommandMode::Sync,
                 [catalogue = std::move(catalogue), release = std::move(release)](
                     const AppHandle& app, const CommandArgs& args) -> CommandResult {
                   DORVEL_TRY_LET(std::string key, args.required_string("modelKey"));
                   DORVEL_TRY_LET(auto spec, catalogue.spec(key));
                   DORVEL_TRY_LET(auto file, app_model_path(app, spec.file_name));
                   if (release) release(file);
                   DORVEL_TRY_LET(auto status, remove_app_model(app, spec));
                   return to_json(status);
                 });
}

}  // namespace dorvel
