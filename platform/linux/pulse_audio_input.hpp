#pragma once

#include <optional>
#include <string>

#include "audio/audio_input.hpp"

namespace dorvel {

// Audio input from the PulseAudio server, which PipeWire also serves: the
// server's default source is the default input device, its description the
// device name, its sample spec the default configuration. There is no
// per-application microphone permission on a Linux desktop, so access is
// granted whenever the server answers.
class PulseAudioInput final : public AudioInput {
 public:
  // `source` pins one source by name instead of following the server's
  // default (tests use their own sources).
  explicit PulseAudioInput(std::optional<std::string> source = std::nullopt);

  std::unique_ptr<InputDevice> default_input_device() override;
  std::expected<int, std::string> authorization_status() override;
  void request_access(std::function<void(bool granted)> answer) override;

 private:
  std::optional<std::string> source_;
};

}  // namespace dorvel
