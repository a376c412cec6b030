#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "transcription/server_manager.hpp"

namespace dorvel {

// ensure_whisper_server for the application's own slot (the caller holds its
// lock; `owner` keeps the slot alive). A server started here is watched: should it die while idle, it is
// reaped and the slot emptied at once, instead of lingering as a zombie until
// the next dictation notices.
std::expected<WhisperEndpoint, std::string> ensure_watched_whisper_server(
    const AppHandle& owner, WhisperServerSlot& slot, std::optional<WhisperServer>& held, const std::filesystem::path& whisper_dir,
    const std::filesystem::path& model_file, bool use_gpu, std::string_view language,
    std::chrono::milliseconds start_limit);

}  // namespace dorvel
