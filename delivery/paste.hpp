#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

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
};

Json to_json(const PasteResponse& response);

// The pauses between the steps: long enough for the window manager to move
// the focus and for the target to read the clipboard before the next key.
namespace paste_waits {
inline constexpr std::chrono::milliseconds kAfterHidingMainWindow{180};
inline constexpr std::chrono::milliseconds kClipboardToPaste{160};
inline constexpr std::chrono::milliseconds kActivationToPaste{650};
inline constexpr std::chrono::milliseconds kPasteToSubmit{180};
inline constexpr std::chrono::milliseconds kAfterLastKey{80};
// How long the target may take to ask for the text after the paste chord;
// a local application asks within milliseconds.
inline constexpr std::chrono::milliseconds kFetchLimit{800};
}  // namespace paste_waits

// Blocks the calling thread; tests substitute one that records the pauses.
using PasteWait = std::function<void(std::chrono::milliseconds)>;
void sleep_for_paste(std::chrono::milliseconds duration);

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
                                                     const PasteRequest& request, const PasteWait& wait = sleep_for_paste);

// Clipboard, this application's main window out of the way, the target
// brought forward, then the paste chord (and Return).
std::expected<PasteResponse, std::string> paste_text_to_app(Desktop& desktop, Clipboard& clipboard, WindowHost& windows,
                                                            const PasteRequest& request,
                                                            const PasteWait& wait = sleep_for_paste);

}  // namespace dorvel
