#pragma once

#include <atomic>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/recorded_audio.hpp"
#include "core/app_handle.hpp"
#include "core/poison_mutex.hpp"
#include "transcription/engine_slot.hpp"
#include "transcription/pipeline.hpp"

namespace dorvel {

// What the interface hears while the user speaks: the text of the pieces
// done so far, and how much of the recording waits for the engine.
inline constexpr const char* kLiveTranscriptionEvent = "live-transcription";

// A recording transcribed while it is made: a thread of its own cuts it at
// the pauses of speech (see next_cut), has the engine transcribe each piece
// as soon as it is cut, with the text before it as context, and tells the
// interface. At the stop only the last piece is left, so the wait after the
// second Control+Space no longer grows with the length of the dictation.
// When the engine cannot keep up, the pieces simply wait; the recording
// itself is never held up.
class LiveTranscription {
 public:
  static std::shared_ptr<LiveTranscription> start(const AppHandle& app, EngineSlot& engine, TranscriptionSetup setup,
                                                  SharedAudio16k audio, TranscriptionChoice choice);
  ~LiveTranscription();
  LiveTranscription(const LiveTranscription&) = delete;
  LiveTranscription& operator=(const LiveTranscription&) = delete;

  // The recording has stopped at `samples`: the pieces still waiting and the
  // last one are transcribed, and the whole text returned (cancelled by
  // `cancel`, or by the transcription's time limit). The response carries
  // the command label and the time spent from the stop.
  std::expected<TranscribeResponse, std::string> finish(std::size_t samples, const std::atomic<bool>* cancel);
  // Discards everything; a piece under way is stopped.
  void cancel();

 private:
  LiveTranscription(const AppHandle& app, EngineSlot& engine, TranscriptionSetup setup, SharedAudio16k audio,
                    TranscriptionChoice choice);
  void run();
  // Transcribes [begin, end) when it holds speech; false once cancelled or failed.
  bool transcribe(std::size_t begin, std::size_t end);
  void report();

  AppHandle app_;
  EngineSlot& engine_;
  TranscriptionSetup setup_;
  SharedAudio16k audio_;
  TranscriptionChoice choice_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<std::size_t> stop_at_;  // set by finish
  bool done_ = false;                   // the worker has finished
  std::atomic<bool> cancelled_{false};
  std::size_t cut_ = 0;  // samples up to here are cut into pieces
  std::vector<TranscribedPiece> pieces_;
  std::string command_;
  // Words of the vocabulary some piece's prompt could not hold.
  std::vector<std::string> left_out_;
  std::optional<std::string> error_;
  std::thread worker_;
};

// The application's one live transcription, beside its one recording.
using LiveSlot = PoisonMutex<std::shared_ptr<LiveTranscription>>;

}  // namespace dorvel
