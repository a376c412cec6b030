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
#include "transcription/engine_manager.hpp"
#include "transcription/file_presence.hpp"
#include "transcription/presets.hpp"

namespace dorvel {

namespace {

// The line goes out in a single fwrite because POSIX stdio locks the stream for each call, which
// keeps messages from several threads from mixing.
void report(std::string_view prefix, const std::string& error) {
  std::string line = fmt::format("{}: {}\n", prefix, error);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Loads the engine for a choice unless `give_way` says to stop; the model
// not being installed is not an error.
template <typename GiveWay>
std::expected<void, std::string> load_engine(const AppHandle& app, EngineSlot& engine, const TranscriptionSetup& setup,
                                             std::string_view model_key, bool use_gpu, std::string_view language,
                                             GiveWay give_way) {
  if (give_way()) return {};
  const auto whisper_dir = whisper_cpp_dir(app);
  DORVEL_TRY_LET(auto model_file, model_path(app, setup.models, whisper_dir, model_key));
  if (!path_has_metadata(model_file)) return {};  // not installed: nothing to warm
  if (give_way()) return {};

  auto slot = engine.lock();
  if (!slot) return std::unexpected(kEngineLockPoisoned);
  if (give_way()) return {};
  DORVEL_TRY(ensure_engine(app, engine, **slot, setup,
                           EngineChoice{model_file, use_gpu, normalize_transcription_language(language)},
                           setup.limits.server_start));
  return {};
}

}  // namespace

std::expected<void, std::string> warmup_engine(const AppHandle& app, EngineSlot& engine, RecordingSlot& recording,
                                               const TranscriptionSetup& setup, std::string_view model_key,
                                               bool use_gpu, std::string_view language) {
  // A warm-up asked for before the user speaks gives way to a recording
  // that has started meanwhile, which brings its own load.
  return load_engine(app, engine, setup, model_key, use_gpu, language, [&] { return is_recording_active(recording); });
}

std::expected<void, std::string> warmup_saved_engine(const AppHandle& app, EngineSlot& engine, RecordingSlot& recording,
                                                     const TranscriptionSetup& setup) {
  PersistedAppState saved = load_app_state(app).value_or(PersistedAppState{});
  if (!saved.language) return {};
  PresetModel preset = preset_model(saved.preset);
  return warmup_engine(app, engine, recording, setup, preset.model_key, preset.use_gpu, *saved.language);
}

void schedule_engine_warmup(const AppHandle& app, EngineSlot& engine, RecordingSlot& recording, TranscriptionSetup setup) {
  schedule_engine_warmup(app, engine, recording, std::move(setup), kStartupWarmupDelay);
}

void schedule_engine_warmup(const AppHandle& app, EngineSlot& engine, RecordingSlot& recording, TranscriptionSetup setup,
                            std::chrono::milliseconds delay) {
  try {
    std::thread([app, &engine, &recording, setup = std::move(setup), delay] {
      system::name_this_thread("engine-warmup");
      // Leave the processor to the application's own start first.
      std::this_thread::sleep_for(delay);
      if (auto warmed = warmup_saved_engine(app, engine, recording, setup); !warmed) {
        report("whisper-server warmup skipped", warmed.error());
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread there is simply no early warm-up; the first dictation
    // starts the engine itself.
  }
}

std::expected<void, std::string> start_selected_model_warmup(const AppHandle& app, EngineSlot& engine,
                                                             RecordingSlot& recording, TranscriptionSetup setup,
                                                             std::string model_key, bool use_gpu, std::string language) {
  try {
    std::thread([app, &engine, &recording, setup = std::move(setup), model_key = std::move(model_key), use_gpu,
                 language = std::move(language)] {
      system::name_this_thread("model-warmup");
      if (auto warmed = warmup_engine(app, engine, recording, setup, model_key, use_gpu, language); !warmed) {
        report("whisper-server selected model warmup skipped", warmed.error());
      }
    }).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(fmt::format("Failed to schedule whisper-server warmup: {}", error.what()));
  }
  return {};
}

void load_engine_for_dictation(const AppHandle& app, EngineSlot& engine, TranscriptionSetup setup,
                               std::string model_key, bool use_gpu, std::string language) {
  try {
    std::thread([app, &engine, setup = std::move(setup), model_key = std::move(model_key), use_gpu,
                 language = std::move(language)] {
      system::name_this_thread("engine-load");
      if (auto loaded = load_engine(app, engine, setup, model_key, use_gpu, language, [] { return false; }); !loaded) {
        // The stop tries again and reports what fails.
        report("engine load at dictation start skipped", loaded.error());
      }
    }).detach();
  } catch (const std::system_error&) {
    // The stop loads the model itself.
  }
}

}  // namespace dorvel
