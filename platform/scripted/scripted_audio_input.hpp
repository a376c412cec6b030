#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "audio/audio_input.hpp"

namespace dorvel {

// One buffer of interleaved samples as a device would deliver it.
using ScriptedBuffer = std::variant<std::vector<float>, std::vector<std::int16_t>, std::vector<std::uint16_t>>;

// What the scripted sound system does; every failure of a real one can be
// asked for.
struct AudioScript {
  std::expected<int, std::string> authorization = static_cast<int>(MicrophoneAuthorization::Authorized);
  // The user's answer when asked for access; nullopt: never answers.
  std::optional<bool> access_answer = true;
  bool has_device = true;
  // Finding the device throws, as a crashing driver would.
  bool throw_on_open = false;
  // Finding the device takes this long, as a hung driver would.
  std::chrono::milliseconds open_delay{0};
  std::expected<std::string, std::string> name = std::string("Scripted Microphone");
  std::expected<InputConfig, std::string> config = InputConfig{48000, 2, SampleFormat::F32};
  std::optional<std::string> build_error;
  std::optional<std::string> play_error;
  // Delivered from a callback thread of the stream once it plays, one every
  // `pace`. Empty: the stream starts but stays silent.
  std::vector<ScriptedBuffer> buffers;
  std::chrono::microseconds pace{0};
  // After the last buffer the device goes away with this error.
  std::optional<std::string> vanish_error;
};

class ScriptedInputStream;

class ScriptedAudioInput final : public AudioInput {
 public:
  explicit ScriptedAudioInput(AudioScript script = {});
  ~ScriptedAudioInput() override;

  void set_script(AudioScript script);

  std::unique_ptr<InputDevice> default_input_device() override;
  std::expected<int, std::string> authorization_status() override;
  void request_access(std::function<void(bool granted)> answer) override;

  // One more buffer through the playing stream, on the calling thread; false
  // when no stream plays, the device is gone, or the stream takes another
  // sample type.
  bool deliver(const ScriptedBuffer& buffer);
  // The playing stream's device goes away: its error callback runs, nothing
  // is delivered afterwards.
  bool vanish(const std::string& error);
  // Waits until the playing stream has delivered every scripted buffer.
  bool wait_until_drained(std::chrono::milliseconds timeout);

  int open_streams() const;
  int access_requests() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// Interleaved samples cut into buffers of `frames` frames (the last may be
// shorter).
template <class T>
std::vector<ScriptedBuffer> split_into_buffers(const std::vector<T>& samples, std::uint16_t channels,
                                               std::size_t frames) {
  std::vector<ScriptedBuffer> buffers;
  const std::size_t step = frames * (channels == 0 ? 1 : channels);
  for (std::size_t start = 0; start < samples.size(); start += step) {
    auto end = samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), start + step));
    buffers.emplace_back(std::vector<T>(samples.begin() + static_cast<std::ptrdiff_t>(start), end));
  }
  return buffers;
}

// A 16-bit PCM WAV file (what sox and espeak-ng write).
struct Pcm16Wav {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::vector<std::int16_t> samples;  // interleaved
};
std::expected<Pcm16Wav, std::string> read_pcm16_wav(const std::filesystem::path& path);

}  // namespace dorvel
