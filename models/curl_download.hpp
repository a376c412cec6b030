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

// How long a model download may wait for the server. A stalled transfer
// (less than a byte a second for `stall_limit`, counted once curl's running
// average of the last few seconds has fallen that low) is given up, and so is
// a connection that is not made within `connect_limit`; curl then tries
// `retries` times more, a second and then two apart. So a server that stops
// sending ends the install within about three times (stall limit + 6 s).
// Tests shorten these.
struct ModelDownloadLimits {
  std::chrono::seconds connect_limit{30};
  std::chrono::seconds stall_limit{60};
  int retries = 2;
};

// The exact `curl` command line that fetches `spec` into `partial`: HTTPS
// only, also across redirects (a catalogue entry on the loopback interface
// may start with plain HTTP, as catalogue_override.hpp allows, but is
// redirected over HTTPS only), at most the catalogue's size, the user's own
// curl configuration ignored.
std::vector<std::string> curl_download_argv(const ModelSpec& spec, const std::filesystem::path& partial,
                                            const ModelDownloadLimits& limits = {});

// Runs `curl` into the partial file, emitting "downloading" progress measured
// from the file's size (never past the catalogue's size) until it exits. A
// file that grows past the catalogue's size is stopped there. On any failure
// or a cancellation the partial file is removed and the matching event
// ("error", "cancelled") emitted; on success the partial file is left for
// verification.
std::expected<void, std::string> download_with_curl(const AppHandle& app, const ModelSpec& spec,
                                                    const std::filesystem::path& partial,
                                                    const std::atomic<bool>& cancelled,
                                                    const ModelDownloadLimits& limits = {});

}  // namespace dorvel
