#include "transcription/warmup.hpp"

#include <cstdio>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/system.hpp"
#include "core/try.hpp"
#include "models/model_files.hpp"
#include "storage/app_state_store.hpp"
#include "transcription/arguments.hpp"
#include "transcription/file_presence.hpp"
#include "transcription/presets.hpp"
#include "transcription/server_watch.hpp"

namespace dorvel {

namespace {


// Linux keeps at most 15 bytes of a thread name, so the threads carry short
// names of their own.
void name_this_thread(const char* name) { system::name_this_thread(name); }

void report(std::string_view prefix, const std::string& error) {
  std::string line = fmt::format("{}: {}\n", prefix, error);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

std::expected<void, std::string> warmup_whisper_server(const AppHandle& app, WhisperServerSlot& server,
                                                       RecordingSlot& recording, const TranscriptionSetup& setup,
                                                       std::string_view model_key, bool use_gpu,
                                                       std::string_view language) {
  // A model load competes with the recording for the processor.
  if (is_recording_active(recording)) return {};
  const auto whisper_dir = whisper_cpp_dir(app);
  DORVEL_TRY_LET(auto model_file, model_path(app, setup.models, whisper_dir, model_key));
  if (!path_has_metadata(model_file)) return {};  // not installed: nothing to warm
  if (is_recording_active(recording)) return {};

  auto slot = server.lock();
  if (!slot) return std::unexpected(kWhisperServerLockPoisoned);
  if (is_recording_active(recording)) return {};
  DORVEL_TRY(ensure_watched_whisper_server(app, server, **slot, whisper_dir, model_file, use_gpu,
                                           normalize_transcription_language(language),
                                           setup.limits.server_start));
  return {};
}

std::expected<void, std::string> warmup_saved_whisper_server(const AppHandle& app, WhisperServerSlot& server,
                                                             RecordingSlot& recording, const TranscriptionSetup& setup) {
  PersistedAppState saved = load_app_state(app).value_or(PersistedAppState{});
  if (!saved.language) return {};
  PresetModel preset = preset_model(saved.preset);
  return warmup_whisper_server(app, server, recording, setup, preset.model_key, preset.use_gpu, *saved.language);
}

void schedule_whisper_server_warmup(const AppHandle& app, WhisperServerSlot& server, RecordingSlot& recording,
                                    TranscriptionSetup setup) {
  schedule_whisper_server_warmup(app, server, recording, std::move(setup), kStartupWarmupDelay);
}

void schedule_whisper_server_warmup(const AppHandle& app, WhisperServerSlot& server, RecordingSlot& recording,
                                    TranscriptionSetup setup, std::chrono::milliseconds delay) {
  try {
    std::thread([app, &server, &recording, setup = std::move(setup), delay] {
      name_this_thread("whisper-warmup");
      // Leave the processor to the application's own start first.
      std::this_thread::sleep_for(delay);
      if (auto warmed = warmup_saved_whisper_server(app, server, recording, setup); !warmed) report("whisper-server warmup skipped", warmed.error());
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread there is simply no early warm-up; the first dictation
    // starts the server itself.
  }
}

std::expected<void, std::string> start_selected_model_warmup(const AppHandle& app, WhisperServerSlot& server,
                                                             RecordingSlot& recording, TranscriptionSetup setup,
                                                             std::string model_key, bool use_gpu, std::string language) {
  try {
    std::thread([app, &server, &recording, setup = std::move(setup), model_key = std::move(model_key), use_gpu,
                 language = std::move(language)] {
      name_this_thread("model-warmup");
      if (auto warmed = warmup_whisper_server(app, server, recording, setup, model_key, use_gpu, language); !warmed) {
        report("whisper-server selected model warmup skipped", warmed.error());
      }
    }).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(fmt::format("Failed to schedule whisper-server warmup: {}", error.what()));
  }
  return {};
}

}  // namespace dorvel
