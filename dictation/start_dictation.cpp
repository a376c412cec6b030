#include "dictation/start_dictation.hpp"

#include <optional>

#include "audio/microphone_access.hpp"
#include "audio/recording_errors.hpp"
#include "core/try.hpp"
#include "delivery/paste_target.hpp"

namespace dorvel {

namespace {

// Like the microphone's: a desktop that asks its user is asked now. Its
// answer comes in its own dialog, so this start fails and the next one
// records once the user has allowed it. A desktop that lets nobody press
// keys still records: the text is left on the clipboard.
std::expected<void, std::string> ensure_synthetic_input(Desktop& desktop) {
  SyntheticInput access = desktop.synthetic_input();
  if (access == SyntheticInput::NotDetermined) {
    desktop.request_synthetic_input([](SyntheticInput) {});
    access = desktop.synthetic_input();
  }
  switch (access) {
    case SyntheticInput::Granted:
    case SyntheticInput::ClipboardOnly:
      return {};
    case SyntheticInput::NotDetermined:
      return std::unexpected(std::string(recording_errors::kSyntheticInputConsent));
    case SyntheticInput::Denied:
      break;
  }
  return std::unexpected(std::string(recording_errors::kSyntheticInputMissing));
}

}  // namespace

std::expected<RecordingStarted, std::string> start_dictation(std::shared_ptr<AudioInput> input, Desktop& desktop,
                                                             RecordingSlot& recording) {
  // The paste target comes first: any permission question the system shows
  // afterwards would take the focus away from the application in front.
  RecordingTarget target;
  if (auto found = frontmost_paste_target(desktop); found && *found) {
    target.app = (*found)->name;
    target.bundle_id = (*found)->bundle_id;
  }

  DORVEL_TRY(ensure_microphone_access(*input));
  DORVEL_TRY(ensure_synthetic_input(desktop));

  return start_recording(std::move(input), recording, std::move(target));
}

}  // namespace dorvel
