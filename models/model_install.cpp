#include "models/model_install.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/dispatcher.hpp"
#include "core/private_files.hpp"
#include "core/system.hpp"
#include "core/try.hpp"
#include "models/curl_download.hpp"
#include "models/model_file_size.hpp"

namespace dorvel {

namespace {

// Follows symbolic links, so a dangling link counts as absent, as does a path that cannot be
// inspected.
bool entry_exists(const std::filesystem::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// lstat looks at the entry itself, so even a dangling symbolic link is found, and unlink then
// removes the link and not what it points to. Without this step a transfer could write through
// such a link. A failing lstat is taken to mean that there is nothing to remove.
std::expected<void, std::string> remove_leftover(const std::filesystem::path& partial, std::string_view what) {
  struct stat info;
  if (::lstat(partial.c_str(), &info) != 0) return {};
  if (::unlink(partial.c_str()) != 0) {
    return std::unexpected(fmt::format("Failed to remove incomplete model {} {}: {}", what, partial.string(),
                                       os_error_text(errno)));
  }
  return {};
}

std::expected<std::uint64_t, std::string> file_size(const std::filesystem::path& path, std::string_view what) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    return std::unexpected(fmt::format("Failed to inspect {} model: {}", what, os_error_text(errno)));
  }
  return static_cast<std::uint64_t>(info.st_size);
}

// The partial file sits in the same directory as the target, so rename swaps the name in one step
// and a reader does not see a half-written model under the final name.
std::expected<void, std::string> move_into_place(const std::filesystem::path& partial,
                                                 const std::filesystem::path& target, std::string_view what) {
  if (::rename(partial.c_str(), target.c_str()) != 0) {
    return std::unexpected(
        fmt::format("Failed to move {} model into place {}: {}", what, target.string(), os_error_text(errno)));
  }
  return {};
}

// Verifies the transferred partial file and renames it into place. `what` is
// "copied" or "downloaded", as the messages name the two ways in. A failure
// removes the partial file, whatever it was, and ends the progress with
// "error".
std::expected<std::uint64_t, std::string> finish_install(const AppHandle& app, const ModelSpec& spec,
                                                         const std::filesystem::path& partial,
                                                         const std::filesystem::path& target, std::string_view what,
                                                         const std::atomic<bool>& cancelled) {
  DORVEL_TRY(ensure_model_download_not_cancelled(app, spec, partial, cancelled));
  std::uint64_t size = 0;
  auto checked = [&]() -> std::expected<void, std::string> {
    DORVEL_TRY_LET(size, file_size(partial, what));
    emit_model_download_progress(app, spec.key, download_phase::kValidating, size, size);
    DORVEL_TRY(validate_downloaded_model(spec, partial));
    return move_into_place(partial, target, what);
  }();
  if (!checked) {
    (void)remove_leftover(partial, what);
    emit_model_download_progress(app, spec.key, download_phase::kError, size, size);
    return std::unexpected(checked.error());
  }
  return size;
}

std::expected<ModelStatus, std::string> copy_from_development(const AppHandle& app, const ModelSpec& spec,
                                                              const std::filesystem::path& source,
                                                              const std::filesystem::path& partial,
                                                              const std::filesystem::path& target,
                                                              std::atomic<bool>& cancelled) {
  DORVEL_TRY(remove_leftover(partial, "copy"));
  DORVEL_TRY(copy_model_with_progress(app, spec.key, source, partial, cancelled));
  DORVEL_TRY(finish_install(app, spec, partial, target, "copied", cancelled));
  // The panel reads a finished copy as 1 of 1, whatever the size.
  emit_model_download_progress(app, spec.key, download_phase::kComplete, 1, 1);
  return model_status(app, spec);
}

std::expected<ModelStatus, std::string> download(const AppHandle& app, const ModelSpec& spec,
                                                 const std::filesystem::path& partial,
                                                 const std::filesystem::path& target, std::atomic<bool>& cancelled,
                                                 const ModelDownloadLimits& limits) {
  DORVEL_TRY(remove_leftover(partial, "download"));
  DORVEL_TRY(download_with_curl(app, spec, partial, cancelled, limits));
  DORVEL_TRY_LET(std::uint64_t size, finish_install(app, spec, partial, target, "downloaded", cancelled));
  emit_model_download_progress(app, spec.key, download_phase::kComplete, size, size);
  return model_status(app, spec);
}

}  // namespace

// Works on a copy, because replace_extension changes the path in place. It also adds the dot:
// models/ggml-x.bin becomes models/ggml-x.download.
std::filesystem::path partial_model_path(const std::filesystem::path& app_model_file) {
  return std::filesystem::path(app_model_file).replace_extension("download");
}

// Does nothing while the flag is down. Otherwise the size is read before the file is removed,
// since it would be 0 afterwards, and the event carries no total.
std::expected<void, std::string> ensure_model_download_not_cancelled(const AppHandle& app, const ModelSpec& spec,
                                                                     const std::filesystem::path& partial,
                                                                     const std::atomic<bool>& cancelled) {
  if (!cancelled.load(std::memory_order_seq_cst)) return {};
  const std::uint64_t size = model_file_size_or_zero(partial);
  std::error_code ignored;
  std::filesystem::remove(partial, ignored);
  emit_model_download_progress(app, spec.key, download_phase::kCancelled, size, std::nullopt);
  return std::unexpected(std::string(kModelDownloadCancelled));
}

std::expected<ModelStatus, std::string> download_model_blocking(const AppHandle& app,
                                                                std::span<const ModelSpec> catalogue,
                                                                std::string_view key, std::atomic<bool>& cancelled,
                                                                const ModelDownloadLimits& limits) {
  DORVEL_TRY_LET(auto spec, model_spec_in(catalogue, key));
  DORVEL_TRY_LET(auto target, app_model_path(app, spec.file_name));

  // A cancellation meant for an earlier installation must not stop this one.
  cancelled.store(false, std::memory_order_seq_cst);

  // An installed file was verified when it was renamed into place (or was put
  // there by hand); reading up to a gigabyte again on every request would buy
  // nothing.
  if (entry_exists(target)) return model_status(app, spec);

  const auto directory = target.parent_path();
  if (directory.empty()) return std::unexpected(fmt::format("Could not resolve model directory for {}", target.string()));
  // Which models the user has shows which languages they speak: the folder
  // (and the data folder above it) is theirs alone.
  if (auto created = create_private_directories(directory); !created) {
    return std::unexpected(fmt::format("Failed to create model directory {}: {}", directory.string(), created.error()));
  }

  const auto partial = partial_model_path(target);
  const auto development = dev_model_path(app, spec.file_name);
  if (development && entry_exists(*development)) {
    return copy_from_development(app, spec, *development, partial, target, cancelled);
  }
  return download(app, spec, partial, target, cancelled, limits);
}

void remove_partial_model_downloads(const AppHandle& app, std::span<const ModelSpec> catalogue) {
  for (const auto& spec : catalogue) {
    auto target = app_model_path(app, spec.file_name);
    if (!target) return;
    const auto partial = partial_model_path(*target);
    // Only a file we would have written: not a folder, not a link (which
    // unlinking would not harm, but which we never make).
    struct stat info;
    if (::lstat(partial.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(partial.c_str());
  }
}

void register_model_install_commands(Dispatcher& dispatcher, std::atomic<bool>& cancelled, ModelCatalogue catalogue) {
  dispatcher.add("cancel_model_download", CommandMode::Sync, [&cancelled](const AppHandle&, const CommandArgs&) -> CommandResult {
    cancelled.store(true, std::memory_order_seq_cst);
    return nullptr;
  });
  dispatcher.add(
      "download_model", CommandMode::Worker,
      [&cancelled, catalogue = std::move(catalogue)](const AppHandle& app, const CommandArgs& args) -> CommandResult {
        DORVEL_TRY_LET(auto key, args.required_string("modelKey"));
        DORVEL_TRY_LET(auto status, download_model_blocking(app, catalogue.entries(), key, cancelled));
        return to_json(status);
      },
      kModelInstallTaskFailed);
}

}  // namespace dorvel
