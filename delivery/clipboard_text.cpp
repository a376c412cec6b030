#include "delivery/clipboard_text.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/try.hpp"

namespace dorvel {

namespace {

std::expected<std::unique_ptr<ClipboardHandle>, std::string> open_clipboard(Clipboard& clipboard) {
  auto handle = clipboard.open();
  if (!handle) return std::unexpected(fmt::format("Failed to open clipboard: {}", handle.error()));
  return handle;
}

}  // namespace

std::expected<void, std::string> write_clipboard_text(Clipboard& clipboard, std::string_view text) {
  if (is_blank(text)) return std::unexpected(std::string(kNothingToCopy));
  DORVEL_TRY_LET(auto handle, open_clipboard(clipboard));
  if (auto written = handle->set_text(text); !written) {
    return std::unexpected(fmt::format("Failed to write clipboard: {}", written.error()));
  }
  return {};
}

std::expected<std::unique_ptr<PasteOffer>, std::string> offer_paste_text(Clipboard& clipboard, std::string_view text,
                                                                        const PasteOfferOptions& options) {
  if (is_blank(text)) return std::unexpected(std::string(kNothingToCopy));
  DORVEL_TRY_LET(auto handle, open_clipboard(clipboard));
  auto offer = handle->offer_for_paste(text, options);
  if (!offer) return std::unexpected(fmt::format("Failed to write clipboard: {}", offer.error()));
  return offer;
}

}  // namespace dorvel
