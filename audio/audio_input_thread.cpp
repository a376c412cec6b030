#include "audio/audio_input_thread.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "audio/recording_errors.hpp"
#include "audio/samples.hpp"

namespace dorvel {

namespace {

namespace errors = recording_errors;

// A device that opened but stays silent for this long is treated as broken
// (or blocked by the sound system), not as a quiet room: a live source
// delivers buffers, of silence if need be, every few milliseconds.
constexpr auto kFirstBufferWait = std::chrono::seconds(3);

// How often the thread takes over what the callback has appended: often
// enough that the stop finds almost nothing left, rarely enough to cost
// nothing (a few microseconds each time).
constexpr auto kCatchUpInterval = std::chrono::milliseconds(100);

// Room for about a second of frames in each of the two buffers that trade
// places, so the real-time callback does not allocate unless this thread is
// held up for longer than that. Capped for devices that claim absurd rates.
constexpr std::size_t kMaxReservedFrames = 384000;

// The recording measured and resampled while it grows, here on the audio
// input thread rather than in the real-time callback. Pause and resume need
// nothing of it: paused buffers never reach the sample buffer.
class RecordingDigest {
 public:
  RecordingDigest(SampleBuffer samples, SharedAudio16k audio, std::uint32_t sample_rate)
      : samples_(std::move(samples)), audio_(std::move(audio)), stats_(sample_rate), resampler_(sample_rate) {
    const std::size_t second = std::min<std::size_t>(sample_rate, kMaxReservedFrames);
    spare_.reserve(second);
    if (auto guard = samples_->lock()) (*guard)->frames.reserve(second);
  }

  // Takes over what the callback has appended since the last call: the two
  // vectors trade places under the lock, and the work happens outside it.
  void catch_up() {
    if (poisoned_) return;
    {
      auto guard = samples_->lock();
      if (!guard) {
        poisoned_ = true;
        return;
      }
      (*guard)->taken += (*guard)->frames.size();
      std::swap((*guard)->frames, spare_);
    }
    stats_.add(spare_);
    resampler_.add(spare_);
    audio_->append(resampler_.take_ready());
    spare_.clear();
  }

  CapturedAudio finish() && {
    CapturedAudio audio;
    audio.buffer_poisoned = poisoned_;
    audio.frames = stats_.count();
    if (audio.frames > 0) audio.stats = stats_.result();
    audio_->append(std::move(resampler_).finish());
    audio.audio_16k = audio_;
    return audio;
  }

 private:
  SampleBuffer samples_;
  SharedAudio16k audio_;
  std::vector<float> spare_;
  SpeechStatsAccumulator stats_;
  LinearResampler resampler_;
  bool poisoned_ = false;
};

// The data callback of the stream: converts into the shared cells, then
// announces the very first buffer exactly once. It runs on the backend's
// real-time thread, so nothing may escape it.
template <class T, class Append>
DataCallback<T> appending(Append append, std::uint16_t channels, SampleBuffer samples, LevelCell level,
                          PauseFlag paused, Sender<StopMessage> first_buffer,
                          std::shared_ptr<std::atomic<bool>> first_seen) {
  return [=](std::span<const T> data) {
    try {
      append(data, channels, samples, level, paused);
      if (!first_seen->exchange(true)) (void)first_buffer.send(StopMessage{});
    } catch (...) {
      // Out of memory while growing the buffer: this buffer is lost, the
      // buffer's lock is poisoned, and the stop path reports it.
    }
  };
}

void report_stream_error(const std::string& error) {
  std::string line = fmt::format(errors::kStreamError, error);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

AudioThreadResult capture(AudioInput& input, const SampleBuffer& samples, const SharedAudio16k& audio,
                          const LevelCell& level, const PauseFlag& paused, const Sender<ReadinessMessage>& ready,
                          Receiver<StopMessage>& stop) {
  std::unique_ptr<InputDevice> device = input.default_input_device();
  if (!device) return std::unexpected(std::string(errors::kNoInputDevice));
  std::string device_name = device->name().value_or(errors::kDefaultDeviceName);
  auto config = device->default_input_config();
  if (!config) return std::unexpected(fmt::format(errors::kConfigUnreadable, config.error()));

  auto [first_tx, first_rx] = make_channel<StopMessage>();
  auto first_seen = std::make_shared<std::atomic<bool>>(false);
  const std::uint16_t channels = config->channels;
  AnyDataCallback on_data;
  switch (config->sample_format) {
    case SampleFormat::F32:
      on_data = appending<float>(append_f32_samples, channels, samples, level, paused, first_tx, first_seen);
      break;
    case SampleFormat::I16:
      on_data = appending<std::int16_t>(append_i16_samples, channels, samples, level, paused, first_tx, first_seen);
      break;
    case SampleFormat::U16:
      on_data = appending<std::uint16_t>(append_u16_samples, channels, samples, level, paused, first_tx, first_seen);
      break;
    default:
      return std::unexpected(
          fmt::format(errors::kUnsupportedFormat, sample_format_name(config->sample_format)));
  }
  first_tx.reset();  // only the callback announces
  RecordingDigest digest(samples, audio, config->sample_rate);

  auto stream = device->build_input_stream(StreamConfig{config->sample_rate, channels}, std::move(on_data),
                                           report_stream_error);
  if (!stream) return std::unexpected(fmt::format(errors::kBuildFailed, stream.error()));
  if (auto started = (*stream)->play(); !started) {
    return std::unexpected(fmt::format(errors::kStartFailed, started.error()));
  }
  if (!first_rx.recv_timeout(kFirstBufferWait)) {
    return std::unexpected(fmt::format(errors::kNoBuffers, errors::kInputDeviceRemedy));
  }

  RecordingStarted started{config->sample_rate, channels, std::nullopt, std::nullopt, device_name};
  if (auto sent = ready.send(std::move(started)); !sent) {
    return std::unexpected(fmt::format(errors::kReadinessUndeliverable, sent.error()));
  }
  // A stop message or a dropped record (closed channel) both end the capture.
  for (;;) {
    auto message = stop.recv_timeout(kCatchUpInterval);
    if (message || message.error() != kChannelTimedOut) break;
    digest.catch_up();
  }
  stream->reset();
  digest.catch_up();  // no callback runs any more: this takes the last frames
  return std::move(digest).finish();
}

}  // namespace

void run_audio_input_thread(std::shared_ptr<AudioInput> input, SampleBuffer samples, SharedAudio16k audio,
                            LevelCell level, PauseFlag paused, Sender<ReadinessMessage> ready,
                            Receiver<StopMessage> stop, Sender<AudioThreadResult> done) {
  AudioThreadResult result;
  try {
    result = capture(*input, samples, audio, level, paused, ready, stop);
  } catch (...) {
    result = std::unexpected(std::string(errors::kThreadPanicked));
  }
  if (!result) (void)ready.send(std::unexpected(result.error()));
  (void)done.send(std::move(result));
}

}  // namespace dorvel
