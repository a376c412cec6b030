#include "dictation/start_dictation.hpp"

#include <optional>

#include "audio/microphone_access.hpp"
#include "audio/recording_errors.hpp"
#include "delivery/paste_target.hpp"

namespace dorvel {

std::expected<RecordingStarted, std::string> start_dictation(const AppHandle& app, RecordingSlot& recording) {
  // The paste target comes first: any permission question the system shows
  // afterwards would take the focus away from the application in front.
  RecordingTarget target;
  if (auto found = frontmost_paste_target(app); found && *found) {
    target.app = (*found)->name;
    target.bundle_id = (*found)->bundle_id;
  }

  if (auto access = ensure_microphone_access(app); !access) return std::unexpected(access.error());
  // No prompt exists for synthetic input on Linux, so one check decides.
  if (!accessibility_trusted(app)) return std::unexpected(std::string(recording_errors::kSyntheticInputMissing));

  return start_recording(app, recording, std::move(target));
}

}  // namespace dorvel
