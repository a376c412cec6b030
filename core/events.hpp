#pragma once

#include <string_view>

#include "core/json.hpp"

namespace dorvel {

// Where events emitted by the core go: the windows' pages in the application,
// standard error in `dorvel invoke`, a recorder in tests.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // To every window. Delivery failures are the sink's business: callers never
  // learn of them, because a lost progress event must not fail the work.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  virtual void emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;
};

namespace events {
inline constexpr const char* kOpenSettings = "open-settings";
inline constexpr const char* kOpenHistory = "open-history";
inline constexpr const char* kOpenModels = "open-models";
inline constexpr const char* kOpenPermissions = "open-permissions";
inline constexpr const char* kModelDownloadProgress = "model-download-progress";
// To the main window: a dictation command from outside the page (`dorvel
// toggle` bound to a key, the tray's dictation item), {"action": name}.
inline constexpr const char* kDictationAction = "dictation-action";
}  // namespace events

}  // namespace dorvel
