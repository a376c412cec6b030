/*
 * The answer is a snapshot: the recording lock is released on return.
 */
#include "core/app_state.hpp"

namespace dorvel {

bool is_recording_active(AppState& state) {
  auto guard = state.recording.lock();
  if (!guard) return false;
  return (*guard)->has_value();
}

}  // namespace dorvel
