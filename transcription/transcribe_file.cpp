#include "transcription/transcribe_file.hpp"

#include <fmt/format.h>

#include "audio/recorded_audio.hpp"
#include "audio/samples.hpp"
#include "core/try.hpp"
#include "transcription/live_transcription.hpp"
#include "transcription/speech_gate.hpp"
#include "transcription/user_words.hpp"
#include "transcription/wav_reader.hpp"

namespace dorvel {

std::expected<TranscribeResponse, std::string> transcribe_file(const AppHandle& app, EngineSlot& engine,
                                                               const TranscriptionSetup& setup,
                                                               const std::filesystem::path& audio_path,
                                                               const TranscriptionChoice& given) {
  // As a dictation: the user's vocabulary joins the prompt, the
  // replacements change the text.
  const UserWords words = stored_user_words(app);
  TranscriptionChoice choice = given;
  choice.vocabulary = words.vocabulary;
  const std::filesystem::path path = audio_path.is_relative() ? app.project_root() / audio_path : audio_path;
  DORVEL_TRY_LET(auto audio, read_wav_to_mono(path));
  if (audio.samples.empty()) {
    return std::unexpected(fmt::format("NO_SPEECH: Audio file {} does not contain any samples", path.string()));
  }
  AudioStats stats = audio_stats(audio.samples, audio.sample_rate);
  if (!passes_speech_gate(stats)) return std::unexpected(no_speech_in_file_message(path, stats));

  std::vector<float> samples_16k = resample_linear(audio.samples, audio.sample_rate);
  audio.samples = {};  // a long file need not be held twice
  std::optional<TranscribeResponse> response;
  if (choice.live) {
    // As a dictation transcribed while it is made: the same pieces, cut at
    // the same pauses, one after the other.
    auto recorded = std::make_shared<RecordedAudio16k>();
    recorded->append(samples_16k);
    auto live = LiveTranscription::start(app, engine, setup, recorded, choice);
    DORVEL_TRY_LET(auto spoken, live->finish(recorded->size(), nullptr));
    if (!spoken.transcript.empty()) response = std::move(spoken);
  }
  if (!response) {
    DORVEL_TRY_LET(auto whole, transcribe_recorded_samples(app, engine, setup, samples_16k, choice));
    response = std::move(whole);
  }
  response->audio_path = path.string();
  apply_user_replacements(*response, words);
  return std::move(*response);
}

}  // namespace dorvel
