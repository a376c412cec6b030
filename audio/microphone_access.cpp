#include "audio/microphone_access.hpp"

#include <chrono>

#include <fmt/format.h>

#include "audio/audio_input.hpp"
#include "audio/recording_errors.hpp"
#include "core/channel.hpp"
#include "core/try.hpp"

namespace dorvel {

namespace {

namespace errors = recording_errors;

// Long enough for a user to read the system's question and answer it.
constexpr auto kPermissionAnswerWait = std::chrono::seconds(60);

// Blocks the caller for up to 60 seconds. The callback owns a copy of the sender, so an answer
// that comes after the wait has ended does not touch this frame, and its send result is ignored.
std::expected<void, std::string> ask_for_access(AudioInput& input) {
  auto [answer_tx, answer_rx] = make_channel<bool>();
  input.request_access([answer_tx](bool granted) { (void)answer_tx.send(granted); });
  // With the local sender gone, a facility that drops the callback unanswered closes the channel,
  // which ends the wait early.
  answer_tx.reset();
  auto granted = answer_rx.recv_timeout(kPermissionAnswerWait);
  if (!granted) return std::unexpected(fmt::format(errors::kPermissionTimedOut, granted.error()));
  if (!*granted) return std::unexpected(std::string(errors::kPermissionRefused));
  return {};
}

}  // namespace

std::expected<int, std::string> microphone_authorization_status(AudioInput& input) {
  return input.authorization_status();
}

std::expected<void, std::string> ensure_microphone_access(AudioInput& input) {
  DORVEL_TRY_LET(int status, microphone_authorization_status(input));
  switch (status) {
    case static_cast<int>(MicrophoneAuthorization::NotDetermined):
      return ask_for_access(input);
    case static_cast<int>(MicrophoneAuthorization::Restricted):
      return std::unexpected(std::string(errors::kPermissionRestricted));
    case static_cast<int>(MicrophoneAuthorization::Denied):
      return std::unexpected(std::string(errors::kPermissionDenied));
    case static_cast<int>(MicrophoneAuthorization::Authorized):
      return {};
    default:
      return std::unexpected(fmt::format(errors::kPermissionUnknown, status));
  }
}

}  // namespace dorvel
