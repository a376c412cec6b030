#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"

namespace dorvel {

// Makes sure a whisper-server for this model, GPU setting and language runs,
// so the next dictation does not wait for the model to load. Does nothing
// while a recording is active or when the model is not installed.
std::expected<void, std::string> warmup_whisper_server(const AppHandle& app, std::string_view model_key, bool use_gpu,
                                                       std::string_view language);

// The same for the saved preset and language; nothing when no language was
// ever saved.
std::expected<void, std::string> warmup_saved_whisper_server(const AppHandle& app);

// Called once at start-up: eight seconds later, on a detached thread, warms
// the server for the saved preset. Returns at once.
void schedule_whisper_server_warmup(const AppHandle& app);

}  // namespace dorvel
