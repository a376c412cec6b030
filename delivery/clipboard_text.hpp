#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "delivery/clipboard.hpp"

namespace dorvel {

inline constexpr const char* kNothingToCopy = "Nothing to copy";

// Puts the text on the system clipboard exactly as given (untrimmed). Blank
// text is refused and leaves the clipboard as it was.
std::expected<void, std::string> write_clipboard_text(Clipboard& clipboard, std::string_view text);

// The same for a paste: the returned offer tells whether the target took
// the text. Same refusals and error texts as write_clipboard_text.
std::expected<std::unique_ptr<PasteOffer>, std::string> offer_paste_text(Clipboard& clipboard, std::string_view text,
                                                                        const PasteOfferOptions& options);

}  // namespace dorvel
