#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"

namespace dorvel {

// One block of a model copy; the cancellation flag is looked at before each.
inline constexpr std::size_t kModelCopyBlockBytes = 4 * 1024 * 1024;

// Copies `source` over `destination` (created or truncated), emitting
// "copying" progress after every block. A raised `cancelled` flag stops the
// copy, deletes the destination and fails with "MODEL_DOWNLOAD_CANCELLED".
std::expected<void, std::string> copy_model_with_progress(const AppHandle& app, std::string_view key,
                                                          const std::filesystem::path& source,
                                                          const std::filesystem::path& destination,
                                                          const std::atomic<bool>& cancelled);

}  // namespace dorvel
