#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <optional>

#include "core/poison_mutex.hpp"
#include "core/process.hpp"

namespace dorvel {

// The one running whisper-server child, kept in its slot and reused while
// requests keep asking for the same model file, GPU setting and language.
// Destroying it kills and reaps the child (ChildProcess does).
struct WhisperServer {
  std::string request_path;  // "/dorvel/" + 32 lower-case hex digits
  std::uint16_t port = 0;    // on 127.0.0.1
  std::filesystem::path model_file;
  std::string language;  // "en" or "uk"
  ChildProcess child;
  bool use_gpu = true;
};

// What a caller needs to talk to a ready server, copied out of the slot so the
// lock can be released before the request.
struct WhisperEndpoint {
  std::string request_path;
  std::uint16_t port = 0;
  // The child started for this endpoint: only its listener may receive audio.
  pid_t server_pid = -1;
};

inline constexpr const char* kWhisperServerLockPoisoned = "Whisper server lock was poisoned";

// The application's one persistent server: empty until the first dictation
// or warm-up starts it, and again once it exits.
using WhisperServerSlot = PoisonMutex<std::optional<WhisperServer>>;

}  // namespace dorvel
