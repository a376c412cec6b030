#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/json.hpp"

namespace dorvel {

// The phases of one installation, as the models panel names them.
namespace download_phase {
inline constexpr const char* kDownloading = "downloading";
inline constexpr const char* kCopying = "copying";
inline constexpr const char* kValidating = "validating";
inline constexpr const char* kComplete = "complete";
inline constexpr const char* kCancelled = "cancelled";
inline constexpr const char* kError = "error";
}  // namespace download_phase

// The payload of "model-download-progress".
struct ModelDownloadProgress {
  std::string key;
  std::string phase;
  std::uint64_t downloaded_bytes = 0;
  // Null where the size the transfer heads for is no longer meaningful.
  std::optional<std::uint64_t> total_bytes;
};
Json to_json(const ModelDownloadProgress& progress);

// Progress is advisory: a window that cannot be reached must not stop the
// installation, so delivery failures are ignored.
void emit_model_download_progress(const AppHandle& app, std::string_view key, std::string_view phase,
                                  std::uint64_t downloaded_bytes, std::optional<std::uint64_t> total_bytes);

}  // namespace dorvel
