#include "dictation/start_dictation.hpp"

#include <optional>

#include "audio/microphone_access.hpp"
#include "audio/recording_errors.hpp"
#include "delivery/desktop.hpp"
#include "delivery/paste_target.hpp"

namespace dorvel {

namespace {

// Like the microphone's: a desktop that asks its user is asked now. Its
// answer comes in its own dialog, so this start fails and the next one
// records once the user has allowed it. A desktop that lets nobody press
// keys still records: the text is left on the clipboard.
std::expected<void, std::string> ensure_synthetic_input(const AppHandle& app) {
  auto desktop = app.service<Desktop>();
  SyntheticInput access = desktop ? desktop->synthetic_input() : SyntheticInput::Denied;
  if (access == SyntheticInput::NotDetermined) {
    desktop->request_synthetic_input([](SyntheticInput) {});
    access = desktop->synthetic_input();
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

std::expected<RecordingStarted, std::string> start_dictation(const AppHandle& app, RecordingSlot& recording) {
  // The paste target comes first: any permission question the system shows
  // afterwards would take the focus away from the application in front.
  RecordingTarget target;
  if (auto found = frontmost_paste_target(app); found && *found) {
    target.app = (*found)->name;
    target.bundle_id = (*found)->bundle_id;
  }

  if (auto access = ensure_microphone_access(app); !access) return std::unexpected(access.error());
  if (auto input = ensure_synthetic_input(app); !input) return std::unexpected(input.error());

  return start_recording(app, recording, std::move(target));
}

}  // namespace dorvel
