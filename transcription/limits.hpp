#pragma once

#include <chrono>

#include "core/app_handle.hpp"
#include "transcription/http_client.hpp"
#include "transcription/server_manager.hpp"

namespace dorvel {

// The engine's time limits. The application always runs with the defaults;
// tests register shorter ones in the app handle's services to reach the
// time-out paths quickly.
struct TranscriptionLimits {
  std::chrono::milliseconds server_start = kWhisperServerStartLimit;
  std::chrono::milliseconds inference_read = kInferenceReadTimeout;
};

inline TranscriptionLimits transcription_limits(const AppHandle& app) {
  auto registered = app.service<TranscriptionLimits>();
  return registered ? *registered : TranscriptionLimits{};
}

}  // namespace dorvel
