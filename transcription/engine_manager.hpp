#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_handle.hpp"
#include "transcription/engine_slot.hpp"
#include "transcription/setup.hpp"

namespace dorvel {

inline constexpr std::string_view kEngineProgram = "dorvel-engine";
inline constexpr unsigned kMaxWhisperThreads = 4;
// Added to the engine's log when "Use GPU" is on but no GPU device exists.
inline constexpr std::string_view kCpuFallbackNote =
    "dorvel: \"Use GPU\" is on, but the engine found no usable GPU (Vulkan) device: transcribing on the CPU.";

// Flash attention is whisper.cpp's fast path on the CPU backend of the Linux
// builds (the encoder takes about 1.3x longer without it). Builds for other
// platforms leave it off, as their GPU backends may lack the kernels.
#if defined(__linux__)
inline constexpr bool kFlashAttention = true;
#else
inline constexpr bool kFlashAttention = false;
#endif

// Inference threads: the processors available to us, at most four so the
// machine stays responsive; four when the count is unknown.
unsigned whisper_thread_count(std::optional<unsigned> available_processors);

// Where the engine program is looked for, first match wins: beside the
// running executable (where the packages install it, and where the build
// puts it beside build/dorvel), then the development checkout's build
// folder. A release build knows no checkout.
std::vector<std::filesystem::path> engine_program_candidates(const std::optional<std::filesystem::path>& executable_dir,
                                                             const std::filesystem::path& project_root);
std::expected<std::filesystem::path, std::string> find_engine_program(const AppHandle& app);

// The voice activity detection model beside the executable or in the
// development folder, when its SHA-256 is the one it was made with
// (whisper.cpp reads it without checks of its own); none otherwise.
inline constexpr std::string_view kVadModelFile = "ggml-silero-v5.1.2.bin";
inline constexpr std::string_view kVadModelSha256 = "2ba00e1b5e7bbb09b0e4e0bce6c6c77d6a3e9d697553064faab93b9108921937";
std::optional<std::filesystem::path> find_vad_model(const AppHandle& app);

// What an engine is asked to serve.
struct EngineChoice {
  std::filesystem::path model_file;
  bool use_gpu = true;
  std::string language;  // normalised: "en" or "uk"
};

// Makes sure `held` (the slot's value; the caller holds `slot`'s lock) is a
// ready engine for this choice: the running one when it matches, is alive
// and answers, else a new one. An engine started here is watched: should it
// die while idle, or stay unused for the idle limit, the slot is emptied at
// once.
std::expected<std::shared_ptr<EngineProcess>, std::string> ensure_engine(const AppHandle& owner, EngineSlot& slot,
                                                                         std::optional<ResidentEngine>& held,
                                                                         const TranscriptionSetup& setup,
                                                                         const EngineChoice& choice,
                                                                         std::chrono::milliseconds start_limit);

// A fresh engine for one transcription (the fallback), not kept anywhere.
std::expected<std::shared_ptr<EngineProcess>, std::string> start_one_shot_engine(const AppHandle& app,
                                                                                 const EngineChoice& choice,
                                                                                 std::chrono::milliseconds start_limit);

// How long a resident engine may stay unused before it is released: the
// user's setting when there is one, else the setup's default.
std::chrono::milliseconds engine_idle_limit(const AppHandle& app, const TranscriptionSetup& setup);

}  // namespace dorvel
