#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"

namespace dorvel {

inline constexpr const char* kNothingToCopy = "Nothing to copy";

// Puts the text on the system clipboard exactly as given (untrimmed). Blank
// text is refused and leaves the clipboard as it was.
std::expected<void, std::string> write_clipboard_text(const AppHandle& app, std::string_view text);

}  // namespace dorvel
