/*
 * Reduces a language setting to one of two codes and renders an argument list as one readable
 * line, quoting an argument when it holds a character outside a small plain set.
 */
#include "transcription/arguments.hpp"

#include "core/text.hpp"

namespace dorvel {

std::string normalize_transcription_language(std::string_view language) {
  return to_ascii_lower(trim(language)) == "en" ? "en" : "uk";
}

namespace {

bool is_plain(std::string_view arg) {
  for (char c : arg) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                 c == '.' || c == '/';
    if (!plain) return false;
  }
  return true;
}

std::string quoted(std::string_view arg) {
  std::string out = "'";
  for (char c : arg) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, escaped and reopened:
      // it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

}  // namespace

std::string shellish_args(std::span<const std::string> args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    out += is_plain(args[i]) ? args[i] : quoted(args[i]);
  }
  return out;
}

}  // namespace dorvel
