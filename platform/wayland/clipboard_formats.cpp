#include "platform/wayland/clipboard_formats.hpp"

#include <algorithm>

#include "platform/linux/clipboard_hint.hpp"

namespace dorvel {

ClipboardFormats text_formats(std::string_view text, bool secret_hint) {
  auto bytes = std::make_shared<const std::string>(text);
  ClipboardFormats formats;
  for (const char* type : kTextTypes) formats.emplace_back(type, bytes);
  if (secret_hint) {
    formats.emplace_back(std::string(kSecretHintType), std::make_shared<const std::string>(kSecretHintValue));
  }
  return formats;
}

std::shared_ptr<const std::string> find_format(const ClipboardFormats& formats, std::string_view mime_type) {
  for (const auto& [type, bytes] : formats) {
    if (type == mime_type) return bytes;
  }
  return nullptr;
}

std::vector<std::string> format_types(const ClipboardFormats& formats) {
  std::vector<std::string> types;
  for (const auto& [type, bytes] : formats) types.push_back(type);
  return types;
}

ClipboardFormats without_secret_hint(ClipboardFormats formats) {
  std::erase_if(formats, [](const auto& format) { return format.first == kSecretHintType; });
  return formats;
}

}  // namespace dorvel
