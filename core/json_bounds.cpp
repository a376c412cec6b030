/*
 * Measures nesting on the raw text first, so that the parser only meets input of bounded depth.
 */
#include "core/json_bounds.hpp"

#include <fmt/format.h>

namespace dorvel {

bool json_nesting_exceeds(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool exceeds = false;
  scan_json_text(
      text,
      [&](std::size_t, char c) {
        if (c == '[' || c == '{') {
          // With a limit of 2, the third bracket of [[[ makes the depth 3 and ends the scan.
          exceeds = ++depth > limit;
        } else if ((c == ']' || c == '}') && depth > 0) {
          --depth;
        }
        return !exceeds;
      },
      [](std::string_view) {});
  return exceeds;
}

std::expected<Json, std::string> parse_bounded_json(std::string_view text) {
  if (json_nesting_exceeds(text)) return std::unexpected(fmt::format("nested deeper than {} levels", kMaxJsonDepth));
  // With exceptions turned off, malformed text comes back as a discarded value.
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::unexpected(std::string("not valid JSON"));
  return value;
}

}  // namespace dorvel
