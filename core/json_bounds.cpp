#include "core/json_bounds.hpp"

#include <fmt/format.h>

namespace dorvel {

bool json_nesting_exceeds(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::expected<Json, std::string> parse_bounded_json(std::string_view text) {
  if (json_nesting_exceeds(text)) return std::unexpected(fmt::format("nested deeper than {} levels", kMaxJsonDepth));
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::unexpected(std::string("not valid JSON"));
  return value;
}

}  // namespace dorvel
