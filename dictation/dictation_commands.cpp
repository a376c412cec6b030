#include "dictation/dictation_commands.hpp"

#include "audio/recording_session.hpp"
#include "core/dispatcher.hpp"
#include "core/try.hpp"
#include "dictation/start_dictation.hpp"
#include "dictation/stop_recording.hpp"
#include "transcription/commands.hpp"
#include "transcription/pipeline.hpp"

namespace dorvel {

namespace {

// Commands whose reply is null on success.
CommandResult null_reply(std::expected<void, std::string> result) {
  DORVEL_TRY(result);
  return nullptr;
}

}  // namespace

void register_recording_commands(Dispatcher& dispatcher, RecordingSlot& recording, WhisperServerSlot& server,
                                 DictationFacilities facilities, TranscriptionSetup setup) {
  dispatcher.add("start_recording", CommandMode::Sync,
                 [&recording, facilities = std::move(facilities)](const AppHandle&, const CommandArgs&) -> CommandResult {
                   DORVEL_TRY_LET(auto started, start_dictation(facilities.audio_input, *facilities.desktop, recording));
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
                 [&recording, &server, setup = std::move(setup)](const AppHandle& app, const CommandArgs& args) -> CommandResult {
                   DORVEL_TRY_LET(auto choice, read_transcription_choice(args));
                   DORVEL_TRY_LET(auto audio, stop_recording_to_wav(recording));
                   DORVEL_TRY_LET(auto response,
                                  transcribe_recorded_samples(app, server, setup, std::move(audio.samples_16k),
                                                              audio.wav_path, choice.model_key, choice.use_gpu,
                                                              choice.language, choice.prompt, std::move(audio.target_app),
                                                              std::move(audio.target_bundle_id)));
                   return to_json(response);
                 });
  dispatcher.add("recording_level", CommandMode::Sync, [&recording](const AppHandle&, const CommandArgs&) -> CommandResult {
    DORVEL_TRY_LET(auto level, recording_level(recording));
    return Json{{"level", level}};
  });
}

}  // namespace dorvel
