#include "audio/unavailable.hpp"

#include <string>

namespace dorvel {

namespace {

class NoAudioInput final : public AudioInput {
 public:
  std::unique_ptr<InputDevice> default_input_device() override { return nullptr; }
  std::expected<int, std::string> authorization_status() override {
    return std::unexpected(std::string(kNoAudioInput));
  }
  // Nobody can grant what is not there.
  void request_access(std::function<void(bool)> answer) override { answer(false); }
};

}  // namespace

std::shared_ptr<AudioInput> unavailable_audio_input() { return std::make_shared<NoAudioInput>(); }

}  // namespace dorvel
