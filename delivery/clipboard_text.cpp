#include "delivery/clipboard_text.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "delivery/clipboard.hpp"

namespace dorvel {

std::expected<void, std::string> write_clipboard_text(const AppHandle& app, std::string_view text) {
  if (is_blank(text)) return std::unexpected(std::string(kNothingToCopy));
  auto clipboard = app.service<Clipboard>();
  if (!clipboard) return std::unexpected(std::string("Failed to open clipboard: no clipboard is available in this session"));
  auto handle = clipboard->open();
  if (!handle) return std::unexpected(fmt::format("Failed to open clipboard: {}", handle.error()));
  if (auto written = (*handle)->set_text(text); !written) {
    return std::unexpected(fmt::format("Failed to write clipboard: {}", written.error()));
  }
  return {};
}

}  // namespace dorvel
