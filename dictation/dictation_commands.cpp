#include "dictation/dictation_commands.hpp"

#include "audio/recording_session.hpp"
#include "core/dispatcher.hpp"
#include "core/try.hpp"
#include "dictation/start_dictation.hpp"
#include "dictation/stop_recording.hpp"
#include "transcription/commands.hpp"
#include "transcription/pipeline.hpp"
#include "transcription/warmup.hpp"

namespace dorvel {

namespace {

// Commands whose reply is null on success.
CommandResult null_reply(std::expected<void, std::string> result) {
  DORVEL_TRY(result);
  return nullptr;
}

// The engine choice start_recording may carry: all three arguments, or none.
std::expected<std::optional<TranscriptionChoice>, std::string> optional_engine_choice(const CommandArgs& args) {
  DORVEL_TRY_LET(auto model_key, args.optional_string("modelMode"));
  if (!model_key) return std::nullopt;
  DORVEL_TRY_LET(auto choice, read_engine_choice(args));
  return choice;
}

}  // namespace

void register_recording_commands(Dispatcher& dispatcher, DictationState state, DictationFacilities facilities,
                                 TranscriptionSetup setup) {
  RecordingSlot& recording = state.recording;
  // With the engine choice, a model that is not loaded (released after a
  // while unused, or never loaded) is loaded while the user speaks.
  dispatcher.add("start_recording", CommandMode::Sync,
                 [state, setup, facilities = std::move(facilities)](const AppHandle& app,
                                                                     const CommandArgs& args) -> CommandResult {
                   DORVEL_TRY_LET(auto choice, optional_engine_choice(args));
                   DORVEL_TRY_LET(auto started, start_dictation(facilities.audio_input, *facilities.desktop, state.recording));
                   if (choice) {
                     load_engine_for_dictation(app, state.engine, setup, std::move(choice->model_key), choice->use_gpu,
                                               std::move(choice->language));
                   }
                   return to_json(started);
                 });
  dispatcher.add("pause_recording", CommandMode::Sync, [&recording](const AppHandle&, const CommandArgs&) -> CommandResult {
    return null_reply(pause_recording(recording));
  });
  dispatcher.add("resume_recording", CommandMode::Sync, [&recording](const AppHandle&, const CommandArgs&) -> CommandResult {
    return null_reply(resume_recording(recording));
  });
  dispatcher.add("cancel_recording", CommandMode::Sync, [&recording](const AppHandle&, const CommandArgs&) -> CommandResult {
    return null_reply(cancel_recording(recording));
  });
  // The arguments are checked before the session is touched, so a malformed
  // call leaves the recording running.
  dispatcher.add("stop_recording_and_transcribe", CommandMode::Sync,
                 [state, setup = std::move(setup)](const AppHandle& app, const CommandArgs& args) -> CommandResult {
                   DORVEL_TRY_LET(auto choice, read_transcription_choice(args));
                   state.transcription_cancelled = false;
                   DORVEL_TRY_LET(auto audio, stop_recording_for_transcription(state.recording));
                   TranscriptionHooks hooks;
                   hooks.cancel = &state.transcription_cancelled;
                   DORVEL_TRY_LET(auto response,
                                  transcribe_recorded_samples(app, state.engine, setup, audio.samples_16k, choice, hooks));
                   response.target_app = std::move(audio.target_app);
                   response.target_bundle_id = std::move(audio.target_bundle_id);
                   return to_json(response);
                 });
  // Runs beside the command thread, which the transcription occupies.
  dispatcher.add("cancel_transcription", CommandMode::Worker,
                 [state](const AppHandle&, const CommandArgs&) -> CommandResult {
                   state.transcription_cancelled = true;
                   return nullptr;
                 });
  dispatcher.add("recording_level", CommandMode::Sync, [&recording](const AppHandle&, const CommandArgs&) -> CommandResult {
    DORVEL_TRY_LET(auto level, recording_level(recording));
    return Json{{"level", level}};
  });
}

}  // namespace dorvel
