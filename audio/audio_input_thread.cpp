#include "audio/audio_input_thread.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>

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

AudioThreadResult capture(const std::shared_ptr<AudioInput>& input, const SampleBuffer& samples,
                          const LevelCell& level, const PauseFlag& paused, const Sender<ReadinessMessage>& ready,
                          Receiver<StopMessage>& stop) {
  std::unique_ptr<InputDevice> device = input ? input->default_input_device() : nullptr;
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
  (void)stop.recv();
  stream->reset();
  return {};
}

}  // namespace

void run_audio_input_thread(std::shared_ptr<AudioInput> input, SampleBuffer samples, LevelCell level,
                            PauseFlag paused, Sender<ReadinessMessage> ready, Receiver<StopMessage> stop,
                            Sender<AudioThreadResult> done) {
  AudioThreadResult result;
  try {
    result = capture(input, samples, level, paused, ready, stop);
  } catch (...) {
    result = std::unexpected(std::string(errors::kThreadPanicked));
  }
  if (!result) (void)ready.send(std::unexpected(result.error()));
  (void)done.send(std::move(result));
}

}  // namespace dorvel
