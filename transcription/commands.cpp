#include "transcription/commands.hpp"

#include "core/dispatcher.hpp"
#include "core/try.hpp"
#include "transcription/transcribe_file.hpp"
#include "transcription/warmup.hpp"

namespace dorvel {

namespace {

// A loaded model is only of use to the process that loaded it, and the
// engine of `dorvel invoke` ends with the command. Waiting for the load
// and reporting it would tell the user the model is ready when nothing is
// left loaded; what does show whether a model loads is transcribing a file.
constexpr const char* kWarmupNeedsTheApplication =
    "warmup_model needs the running Dorvel application: a warm-up keeps the model loaded in the application for "
    "its next dictation, and the engine of `dorvel invoke` ends with the command. To check that a model loads and "
    "runs, transcribe a file with it: dorvel transcribe FILE --model KEY";

}  // namespace

std::expected<TranscriptionChoice, std::string> read_engine_choice(const CommandArgs& args) {
  DORVEL_TRY_LET(auto model_key, args.required_string("modelMode"));
  DORVEL_TRY_LET(bool use_gpu, args.required_bool("useGpu"));
  DORVEL_TRY_LET(auto language, args.required_string("language"));
  return TranscriptionChoice{std::move(model_key), use_gpu, std::move(language), {}};
}

std::expected<TranscriptionChoice, std::string> read_transcription_choice(const CommandArgs& args) {
  DORVEL_TRY_LET(auto choice, read_engine_choice(args));
  DORVEL_TRY_LET(auto prompt, args.required_string("prompt"));
  choice.prompt = std::move(prompt);
  return choice;
}

void register_transcription_commands(Dispatcher& dispatcher, EngineSlot& engine, RecordingSlot& recording,
                                     TranscriptionSetup setup) {
  dispatcher.add("warmup_model", CommandMode::Sync,
                 [&engine, &recording, setup](const AppHandle& app, const CommandArgs& args) -> CommandResult {
                   DORVEL_TRY_LET(auto choice, read_engine_choice(args));
                   // A key no model has is the caller's mistake, told at once
                   // like every other model command tells it.
                   DORVEL_TRY(setup.models.spec(choice.model_key));
                   if (!setup.engine_outlives_command) return std::unexpected(std::string(kWarmupNeedsTheApplication));
                   DORVEL_TRY(start_selected_model_warmup(app, engine, recording, setup, std::move(choice.model_key),
                                                          choice.use_gpu, std::move(choice.language)));
                   return nullptr;
                 });

  dispatcher.add("transcribe_file", CommandMode::Sync,
                 [&engine, setup = std::move(setup)](const AppHandle& app, const CommandArgs& args) -> CommandResult {
                   DORVEL_TRY_LET(auto audio_path, args.required_string("audioPath"));
                   DORVEL_TRY_LET(auto choice, read_transcription_choice(args));
                   DORVEL_TRY_LET(auto response, transcribe_file(app, engine, setup, audio_path, choice));
                   return to_json(response);
                 });
}

}  // namespace dorvel
