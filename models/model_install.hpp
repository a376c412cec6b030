#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "models/catalogue.hpp"
#include "models/curl_download.hpp"
#include "models/model_copy.hpp"
#include "models/model_download_progress.hpp"
#include "models/model_files.hpp"
#include "models/model_install_errors.hpp"

namespace dorvel {

// The partial file beside an app-data model: same folder, extension
// "download" (ggml-small.bin -> ggml-small.download).
std::filesystem::path partial_model_path(const std::filesystem::path& app_model_file);

// Installs the model `key` of `catalogue` into the app-data folder: copied
// from the development checkout when it is there, else downloaded with curl;
// verified by SHA-256 and renamed into place. Blocks for the whole transfer,
// which stops once `cancelled` is raised (it is lowered at the start) or once
// the server stalls past `limits`. Whatever fails, the partial file is gone
// afterwards and the last progress event is "error" (or "cancelled").
std::expected<ModelStatus, std::string> download_model_blocking(const AppHandle& app,
                                                                std::span<const ModelSpec> catalogue,
                                                                std::string_view key, std::atomic<bool>& cancelled,
                                                                const ModelDownloadLimits& limits = {});

// Removes the partial files an interrupted installation left (a crash, a
// killed process): for each entry of `catalogue`, the regular file of exactly
// its partial name in the app-data models folder, and nothing else. Run once
// at start, before any installation can begin. Failures are ignored: a file
// left is removed again before its model's next installation.
void remove_partial_model_downloads(const AppHandle& app, std::span<const ModelSpec> catalogue);

// A cancellation that arrives after the transfer finished: removes the
// partial file and fails with "MODEL_DOWNLOAD_CANCELLED".
std::expected<void, std::string> ensure_model_download_not_cancelled(const AppHandle& app, const ModelSpec& spec,
                                                                     const std::filesystem::path& partial,
                                                                     const std::atomic<bool>& cancelled);

// Compares the file's SHA-256 with the catalogue's; a mismatching file is
// deleted, an unreadable one left in place.
std::expected<void, std::string> validate_downloaded_model(const ModelSpec& spec, const std::filesystem::path& file);

class Dispatcher;
// download_model (on a worker, from `catalogue`) and cancel_model_download,
// which only raises `cancelled`: it must answer even when no installation
// runs.
void register_model_install_commands(Dispatcher& dispatcher, std::atomic<bool>& cancelled, ModelCatalogue catalogue);

}  // namespace dorvel
