#pragma once

#include <expected>
#include <functional>
#include <string>

namespace dorvel {

// Takes the CLIPBOARD selection with the text, offered under every text
// target GTK knows. On the GTK thread only. `on_lost` runs when the text is
// given up: another owner took the selection, or this process set new text.
std::expected<void, std::string> own_clipboard_text(std::string text, std::function<void()> on_lost = {});

}  // namespace dorvel
