#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/process.hpp"
#include "transcription/whisper_server.hpp"

namespace dorvel {

// How long a starting server may take to load its model and answer health.
inline constexpr std::chrono::seconds kWhisperServerStartLimit{30};
inline constexpr std::chrono::milliseconds kHealthRetryPause{120};
inline constexpr unsigned kMaxWhisperThreads = 4;
// Added to a server's log when the GPU was asked for but none could be used.
inline constexpr std::string_view kCpuFallbackNote =
    "dorvel: \"Use GPU\" is on, but whisper-server found no usable GPU (Vulkan) device: transcribing on the CPU.";

// Whether whisper-server runs with flash attention, whisper.cpp's default and
// its fast path on the CPU backend of the Linux builds (the encoder takes
// about 1.3x longer without it, enough for a warm server to lose to a fresh
// whisper-cli, which uses it). Builds for other platforms pass -nfa, as
// their GPU backends may lack the kernels.
#if defined(__linux__)
inline constexpr bool kServerFlashAttention = true;
#else
inline constexpr bool kServerFlashAttention = false;
#endif

// Makes sure the slot holds a ready whisper-server for this model file, GPU
// setting and language, reusing the running one when it matches and replacing
// it otherwise. The caller holds the slot's lock for the whole call.
std::expected<WhisperEndpoint, std::string> ensure_whisper_server(
    std::optional<WhisperServer>& slot, const std::filesystem::path& whisper_dir, const std::filesystem::path& model_file,
    bool use_gpu, std::string_view language, std::chrono::milliseconds start_limit = kWhisperServerStartLimit);

// Kills and reaps the child, then returns its trimmed stderr log, or a note
// that there was none.
std::string stop_child_and_read_stderr_log(ChildProcess& child, const std::filesystem::path& log_path);

// Inference threads: the processors available to us, at most four so the
// machine stays responsive; four when the count is unknown.
unsigned whisper_thread_count(std::optional<unsigned> available_processors);

// The argument list a server is started with, in the tool's order; -nfa
// unless flash attention is asked for.
std::vector<std::string> whisper_server_args(std::uint16_t port, std::string_view request_path,
                                             const std::filesystem::path& model_file, std::string_view language,
                                             unsigned threads, bool use_gpu,
                                             bool flash_attention = kServerFlashAttention);

}  // namespace dorvel
