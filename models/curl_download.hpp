#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/app_handle.hpp"
#include "models/catalogue.hpp"

namespace dorvel {

inline constexpr std::chrono::milliseconds kModelDownloadPollInterval{300};

// The exact `curl` command line that fetches `spec` into `partial`.
std::vector<std::string> curl_download_argv(const ModelSpec& spec, const std::filesystem::path& partial);

// Runs `curl` into the partial file, emitting "downloading" progress measured
// from the file's size until it exits. On a `curl` failure or a cancellation
// the partial file is removed and the matching event emitted; on success the
// partial file is left for verification.
std::expected<void, std::string> download_with_curl(const AppHandle& app, const ModelSpec& spec,
                                                    const std::filesystem::path& partial,
                                                    const std::atomic<bool>& cancelled);

}  // namespace dorvel
