#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/windows.hpp"
#include "delivery/clipboard.hpp"
#include "delivery/desktop.hpp"

namespace dorvel {

// What a paste did and which application was in front at each step; the
// interface only awaits it, it serves diagnosis.
struct PasteResponse {
  std::optional<std::string> target_app;
  std::optional<std::string> target_bundle_id;
  std::optional<std::string> frontmost_before;
  std::optional<std::string> frontmost_after_activation;
  std::optional<std::string> frontmost_after_paste;
  std::string activation_method;
  std::string paste_method;
  std::optional<std::string> submit_method;
  // Each wait in order, and whether it ended at its signal or at its bound
  // ("target active", "target active: not seen within 650 ms").
  std::vector<std::string> waits;
};

Json to_json(const PasteResponse& response);

// Upper bounds of the waits between the steps. Each wait ends as soon as
// the desktop reports what it waits for; the bound (once a fixed pause) is
// for a desktop that never does, so such a desktop pastes no later than
// before.
namespace paste_waits {
// Until this application's main window is off the screen, so that the
// window manager gives the focus away from it.
inline constexpr std::chrono::milliseconds kHideMainWindow{180};
// Until the target's window has the keyboard focus.
inline constexpr std::chrono::milliseconds kActivation{650};
// Until the target has asked for the text after the paste chord and been
// handed all of it; a local application asks within milliseconds. Past it
// the paste was not taken.
inline constexpr std::chrono::milliseconds kFetchLimit{800};
// Before Return, until the target has put the text in place, counted from
// its request for the text.
inline constexpr std::chrono::milliseconds kPlaceBeforeSubmit{180};
}  // namespace paste_waits

struct PasteRequest {
  std::string text;
  std::optional<std::string> target_app;
  std::optional<std::string> target_bundle_id;
  bool submit_after_paste = false;
  bool keep_clipboard = false;
};

// Clipboard, then the paste chord into whatever is in front now. Fails when
// the application did not take the text, so that a paste that did not
// happen is never reported as done; no Return follows then.
std::expected<PasteResponse, std::string> paste_text(Desktop& desktop, Clipboard& clipboard,
                                                     const PasteRequest& request);

// Clipboard, this application's main window out of the way, the target
// brought forward, then the paste chord (and Return).
std::expected<PasteResponse, std::string> paste_text_to_app(Desktop& desktop, Clipboard& clipboard, WindowHost& windows,
                                                            const PasteRequest& request);

}  // namespace dorvel
