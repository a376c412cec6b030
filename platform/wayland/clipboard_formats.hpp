#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorvel {

// One selection's contents as its owner offers them: each format (a MIME
// type) with its bytes, in the owner's order. Shared, since the same bytes
// are served to every reader, each on a thread of its own.
using ClipboardFormats = std::vector<std::pair<std::string, std::shared_ptr<const std::string>>>;

// What we offer text as, best first: UTF-8 plain text under the names
// Wayland and X11 (through Xwayland) applications ask for. "STRING" is left
// out, since it promises Latin-1 and would garble Cyrillic.
inline constexpr std::array<const char*, 4> kTextTypes = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain",
                                                          "TEXT"};

// The bounds of a Wayland clipboard's transfers (data-control and portal
// alike).
namespace clipboard_limits {
// Serving one reader: a stalled one is given up on.
inline constexpr std::chrono::milliseconds kServe{5000};
// Reading the earlier contents before a paste that keeps the clipboard: the
// paste waits for them, and an image or a huge text must not hold memory
// without limit. Contents that cannot be read in full are not kept.
inline constexpr std::size_t kSnapshotFormats = 64;
inline constexpr std::size_t kSnapshotBytes = 64u << 20;
inline constexpr std::chrono::milliseconds kSnapshotRead{300};  // one format
inline constexpr std::chrono::milliseconds kSnapshot{600};      // all of them
// How long the target may go on asking for more formats of the text before
// the earlier contents come back: one paste is a few requests in a row.
inline constexpr std::chrono::milliseconds kRestoreQuiet{300};
}  // namespace clipboard_limits

// The text under every text type, and with `secret_hint` the hint that keeps
// it out of clipboard managers' history.
ClipboardFormats text_formats(std::string_view text, bool secret_hint);

// The bytes of `mime_type`, or nullptr when it is not offered.
std::shared_ptr<const std::string> find_format(const ClipboardFormats& formats, std::string_view mime_type);

std::vector<std::string> format_types(const ClipboardFormats& formats);

// Our own contents as the earlier contents of a paste: the hint a paste's
// text carries is left out, since that text is no secret once it is what
// the user copied last.
ClipboardFormats without_secret_hint(ClipboardFormats formats);

}  // namespace dorvel
