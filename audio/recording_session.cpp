#include "audio/recording_session.hpp"

#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "audio/audio_input.hpp"
#include "audio/audio_input_thread.hpp"
#include "audio/recording_errors.hpp"
#include "core/try.hpp"

namespace dorvel {

namespace {

namespace errors = recording_errors;

// Opening a device, the first-buffer wait (3 s) and the hand-over fit well
// within this; past it the device is considered hung.
constexpr auto kReadinessWait = std::chrono::seconds(10);
// A healthy thread closes its stream and answers within milliseconds.
constexpr auto kStopWait = std::chrono::seconds(3);

std::unexpected<std::string> failure(const char* text) { return std::unexpected(std::string(text)); }

}  // namespace

// A poisoned lock reads as no recording here, whereas the other functions report it as an error.
bool is_recording_active(RecordingSlot& recording) {
  auto guard = recording.lock();
  if (!guard) return false;
  return (*guard)->has_value();
}

std::expected<RecordingStarted, std::string> start_recording(std::shared_ptr<AudioInput> input,
                                                             RecordingSlot& recording, RecordingTarget target) {
  auto slot = recording.lock();
  if (!slot) return failure(kRecordingLockPoisoned);
  std::optional<ActiveRecording>& current = **slot;
  if (current.has_value()) return failure(errors::kAlreadyRunning);

  ActiveRecording record;
  record.samples = std::make_shared<PoisonMutex<PendingFrames>>();
  record.audio_16k = std::make_shared<RecordedAudio16k>();
  record.level = std::make_shared<PoisonMutex<float>>(0.0f);
  record.paused = std::make_shared<std::atomic<bool>>(false);
  auto [ready_tx, ready_rx] = make_channel<ReadinessMessage>();
  auto [stop_tx, stop_rx] = make_channel<StopMessage>();
  auto [done_tx, done_rx] = make_channel<AudioThreadResult>();
  record.stop_tx = std::move(stop_tx);
  record.done_rx = std::move(done_rx);
  try {
    record.thread = std::thread(run_audio_input_thread, std::move(input), record.samples, record.audio_16k,
                                record.level, record.paused, std::move(ready_tx), std::move(stop_rx),
                                std::move(done_tx));
  } catch (const std::system_error& error) {
    return std::unexpected(fmt::format(errors::kThreadSpawnFailed, error.what()));
  }

  // On failure the record is dropped unjoined: its thread ends by itself when
  // its readiness send fails or it sees the stop channel closed.
  auto ready = ready_rx.recv_timeout(kReadinessWait);
  if (!ready) return std::unexpected(fmt::format(errors::kNotReady, ready.error()));
  if (!*ready) return std::unexpected(ready->error());

  RecordingStarted started = std::move(**ready);
  started.target_app = std::move(target.app);
  started.target_bundle_id = std::move(target.bundle_id);
  record.sample_rate = started.sample_rate;
  record.channels = started.channels;
  record.device_name = started.device_name;
  record.target_app = started.target_app;
  record.target_bundle_id = started.target_bundle_id;
  record.started_at = std::chrono::steady_clock::now();
  current = std::move(record);
  return started;
}

std::expected<void, std::string> pause_recording(RecordingSlot& recording) {
  auto slot = recording.lock();
  if (!slot) return failure(kRecordingLockPoisoned);
  std::optional<ActiveRecording>& current = **slot;
  if (!current) return failure(errors::kNotRunning);
  current->paused->store(true, std::memory_order_relaxed);
  // Zeroed so that the old level does not linger after a quick resume: from 0.8, a silent buffer
  // would only bring the meter down to 0.8 x 0.72 = 0.576. A poisoned level lock does not fail the
  // pause.
  if (auto level = current->level->lock()) **level = 0.0f;
  return {};
}

std::expected<void, std::string> resume_recording(RecordingSlot& recording) {
  auto slot = recording.lock();
  if (!slot) return failure(kRecordingLockPoisoned);
  std::optional<ActiveRecording>& current = **slot;
  if (!current) return failure(errors::kNotRunning);
  current->paused->store(false, std::memory_order_relaxed);
  return {};
}

SharedAudio16k recording_audio(RecordingSlot& recording) {
  auto slot = recording.lock();
  if (!slot || !**slot) return nullptr;
  return (**slot)->audio_16k;
}

std::expected<float, std::string> recording_level(RecordingSlot& recording) {
  auto slot = recording.lock();
  if (!slot) return failure(kRecordingLockPoisoned);
  const std::optional<ActiveRecording>& current = **slot;
  // The emptiness test must come first, as it guards the dereference.
  if (!current || current->paused->load(std::memory_order_relaxed)) return 0.0f;
  auto level = current->level->lock();
  if (!level) return failure(kRecordingLevelLockPoisoned);
  return std::clamp(**level, 0.0f, 1.0f);
}

std::expected<StoppedRecording, std::string> take_and_stop_recording(RecordingSlot& recording) {
  StoppedRecording stopped;
  {
    // The lock covers only the removal, so other calls are not blocked during the wait for the
    // thread.
    auto slot = recording.lock();
    if (!slot) return failure(kRecordingLockPoisoned);
    std::optional<ActiveRecording>& current = **slot;
    if (!current) return failure(errors::kNotRunning);
    stopped.record = std::move(*current);
    // A moved-from optional still has a value; without the reset the slot would keep looking
    // active.
    current.reset();
    // Pauses count too, since pausing never touches `started_at`: 10 s with a 4 s pause gives 10
    // s.
    stopped.elapsed = std::chrono::steady_clock::now() - stopped.record.started_at;
  }
  // A thread that already ended has dropped its receiver; its result is
  // waiting on the done channel all the same.
  (void)stopped.record.stop_tx.send(StopMessage{});
  auto result = stopped.record.done_rx.recv_timeout(kStopWait);
  // The slot is already empty by now, so a failed stop cannot be repeated, but a new recording can
  // start.
  if (!result) return std::unexpected(fmt::format(errors::kNotStopped, result.error()));
  if (!*result) return std::unexpected(result->error());
  stopped.captured = std::move(**result);
  stopped.record.thread.join();
  return stopped;
}

std::expected<void, std::string> cancel_recording(RecordingSlot& recording) {
  DORVEL_TRY(take_and_stop_recording(recording));
  return {};
}

Json to_json(const RecordingStarted& started) {
  return Json{{"sample_rate", started.sample_rate},
              {"channels", started.channels},
              {"target_app", optional_json(started.target_app)},
              {"target_bundle_id", optional_json(started.target_bundle_id)},
              {"device_name", started.device_name}};
}

}  // namespace dorvel
