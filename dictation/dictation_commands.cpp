#include "dictation/dictation_commands.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "audio/recording_session.hpp"
#include "core/dispatcher.hpp"
#include "core/try.hpp"
#include "dictation/start_dictation.hpp"
#include "dictation/stop_recording.hpp"
#include "storage/user_words.hpp"
#include "transcription/commands.hpp"
#include "transcription/pipeline.hpp"
#include "transcription/user_words.hpp"
#include "transcription/warmup.hpp"

namespace dorvel {

namespace {

// Commands whose reply is null on success.
CommandResult null_reply(std::expected<void, std::string> result) {
  DORVEL_TRY(result);
  return nullptr;
}

// The engine choice start_recording may carry: all three arguments, or none;
// with a prompt too, the recording is transcribed while it is made.
std::expected<std::optional<TranscriptionChoice>, std::string> optional_engine_choice(const CommandArgs& args) {
  DORVEL_TRY_LET(auto model_key, args.optional_string("modelMode"));
  if (!model_key) return std::nullopt;
  DORVEL_TRY_LET(auto choice, read_engine_choice(args));
  DORVEL_TRY_LET(auto prompt, args.optional_string("prompt"));
  if (prompt) choice.prompt = std::move(*prompt);
  choice.live = prompt.has_value();
  return choice;
}

// The mode the user chose for the application the text goes to; none: the
// interface's global mode.
std::optional<std::string> target_mode(const UserWords& words, const std::optional<std::string>& target_id) {
  if (!target_id) return std::nullopt;
  return mode_for_app(words, *target_id);
}

// The start's `modePrompts`: the prompt the interface composed for each mode.
// The paste target is known only once the recording starts, and the live
// transcription begins then, so the interface cannot choose the prompt of
// the target's mode itself.
std::expected<std::optional<std::string>, std::string> prompt_for_mode(const CommandArgs& args,
                                                                       const std::optional<std::string>& mode) {
  const Json& all = args.all();
  const auto found = all.is_object() ? all.find("modePrompts") : all.end();
  if (!all.is_object() || found == all.end() || found->is_null()) return std::nullopt;
  if (!found->is_object()) return std::unexpected(args.error("modePrompts", "expected an object"));
  for (const auto& [key, value] : found->items()) {
    if (std::find(kDictationModes.begin(), kDictationModes.end(), key) == kDictationModes.end()) {
      return std::unexpected(args.error("modePrompts", fmt::format("{}: not a dictation mode", key)));
    }
    if (!value.is_string()) return std::unexpected(args.error("modePrompts", fmt::format("{}: expected a string", key)));
  }
  if (!mode) return std::nullopt;
  const auto prompt = found->find(*mode);
  if (prompt == found->end()) return std::nullopt;
  return prompt->get<std::string>();
}

// The live transcription of the recording that just ended, if it had one.
std::shared_ptr<LiveTranscription> take_live(LiveSlot& live) {
  auto slot = live.lock();
  if (!slot) return nullptr;
  return std::exchange(**slot, nullptr);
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
                   // Checked before the recording starts, so a malformed call starts nothing.
                   DORVEL_TRY(prompt_for_mode(args, std::nullopt));
                   if (auto previous = take_live(state.live)) previous->cancel();
                   DORVEL_TRY_LET(auto started, start_dictation(facilities.audio_input, *facilities.desktop, state.recording));
                   const UserWords words = stored_user_words(app);
                   const auto mode = target_mode(words, started.target_bundle_id);
                   if (choice) {
                     choice->vocabulary = words.vocabulary;
                     if (auto prompt = prompt_for_mode(args, mode); prompt && *prompt) choice->prompt = std::move(**prompt);
                     load_engine_for_dictation(app, state.engine, setup, choice->model_key, choice->use_gpu,
                                               choice->language);
                     if (choice->live) {
                       if (auto audio = recording_audio(state.recording)) {
                         auto live = LiveTranscription::start(app, state.engine, setup, audio, std::move(*choice));
                         if (auto slot = state.live.lock()) **slot = std::move(live);
                       }
                     }
                   }
                   // The interface composes the stop's prompt with this mode's hint.
                   Json reply = to_json(started);
                   reply["dictation_mode"] = optional_json(mode);
                   return reply;
                 });
  dispatcher.add("pause_recording", CommandMode::Sync, [&recording](const AppHandle&, const CommandArgs&) -> CommandResult {
    return null_reply(pause_recording(recording));
  });
  dispatcher.add("resume_recording", CommandMode::Sync, [&recording](const AppHandle&, const CommandArgs&) -> CommandResult {
    return null_reply(resume_recording(recording));
  });
  dispatcher.add("cancel_recording", CommandMode::Sync, [state](const AppHandle&, const CommandArgs&) -> CommandResult {
    if (auto live = take_live(state.live)) live->cancel();
    return null_reply(cancel_recording(state.recording));
  });
  // The arguments are checked before the session is touched, so a malformed
  // call leaves the recording running.
  dispatcher.add("stop_recording_and_transcribe", CommandMode::Sync,
                 [state, setup = std::move(setup)](const AppHandle& app, const CommandArgs& args) -> CommandResult {
                   DORVEL_TRY_LET(auto choice, read_transcription_choice(args));
                   const UserWords words = stored_user_words(app);
                   choice.vocabulary = words.vocabulary;
                   state.transcription_cancelled = false;
                   auto live = take_live(state.live);
                   auto audio = stop_recording_for_transcription(state.recording);
                   if (!audio) {
                     if (live) live->cancel();
                     return std::unexpected(audio.error());
                   }
                   std::optional<TranscribeResponse> response;
                   if (live) {
                     DORVEL_TRY_LET(auto spoken, live->finish(audio->audio->size(), &state.transcription_cancelled));
                     // Pieces that each held too little speech leave the
                     // whole recording to be transcribed as one.
                     if (!spoken.transcript.empty()) response = std::move(spoken);
                   }
                   if (!response) {
                     TranscriptionHooks hooks;
                     hooks.cancel = &state.transcription_cancelled;
                     DORVEL_TRY_LET(auto whole, transcribe_recorded_samples(app, state.engine, setup, audio->samples(),
                                                                            choice, hooks));
                     response = std::move(whole);
                   }
                   response->target_app = std::move(audio->target_app);
                   response->target_bundle_id = std::move(audio->target_bundle_id);
                   // Before the interface formats the text for the mode.
                   apply_user_replacements(*response, words);
                   response->dictation_mode = target_mode(words, response->target_bundle_id);
                   return to_json(*response);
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
