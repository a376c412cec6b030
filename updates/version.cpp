/*
 * Turns release text into numbers plus an optional tag, and orders the results. Parsing is strict:
 * any malformed piece rejects the whole text, so a parsed value holds only plain characters.
 * Comparison looks at the numbers first and at the tags only when those tie, reusing the same
 * splitting and number rules as parsing.
 */
#include "updates/version.hpp"

#include <algorithm>

namespace dorvel {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Nine digits at most keeps the value within 32 bits (999999999 fits), so the loop cannot
// overflow. Refusing leading zeros leaves one spelling per number: "0" passes, "01" does not.
std::optional<std::uint32_t> parse_number(std::string_view digits) {
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

// The result has at least one part, and empty pieces are kept: "1..2" gives "1", "", "2", which
// lets callers reject the gap. Parts are views into the caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::strong_ordering compare_pre_release(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return a.empty() <=> b.empty();  // a release is above its pre-releases
  auto left = split(a, '.');
  auto right = split(b, '.');
  for (size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
    auto x = parse_number(left[i]);
    auto y = parse_number(right[i]);
    // Numeric order puts rc.2 before rc.10; as text, "10" would come first.
    if (x && y) {
      if (*x != *y) return *x <=> *y;
    } else if (x || y) {
      return x ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (left[i] != right[i]) {
      return left[i].compare(right[i]) <=> 0;
    }
  }
  // All shared parts are equal, so the longer tag is higher: rc comes before rc.1.
  return left.size() <=> right.size();
}

}  // namespace

std::optional<ReleaseVersion> ReleaseVersion::parse(std::string_view text) {
  if (text.size() > 64) return std::nullopt;
  ReleaseVersion version;
  // Only the first hyphen separates the tag; later ones belong to it, so "1.0-a-b" has the tag
  // "a-b".
  size_t dash = text.find('-');
  std::string_view core = text.substr(0, dash);
  for (auto part : split(core, '.')) {
    auto number = parse_number(part);
    if (!number) return std::nullopt;
    version.numbers.push_back(*number);
  }
  if (version.numbers.empty() || version.numbers.size() > 4) return std::nullopt;
  if (dash != std::string_view::npos) {
    std::string_view tag = text.substr(dash + 1);
    for (auto part : split(tag, '.')) {
      // Also rejects "1.0-", so an empty pre_release can only mean that no hyphen was present.
      if (part.empty()) return std::nullopt;
      for (char c : part) {
        bool plain = is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!plain) return std::nullopt;
      }
    }
    version.pre_release = std::string(tag);
  }
  return version;
}

// Gives back exactly the text that was parsed, since leading zeros were refused.
std::string ReleaseVersion::text() const {
  std::string out;
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) out += '.';
    out += std::to_string(numbers[i]);
  }
  if (!pre_release.empty()) out += "-" + pre_release;
  return out;
}

// Equal versions can still differ in text(): 1.2 and 1.2.0 tie here but print differently.
std::strong_ordering operator<=>(const ReleaseVersion& a, const ReleaseVersion& b) {
  size_t count = std::max(a.numbers.size(), b.numbers.size());
  for (size_t i = 0; i < count; ++i) {
    std::uint32_t x = i < a.numbers.size() ? a.numbers[i] : 0;
    std::uint32_t y = i < b.numbers.size() ? b.numbers[i] : 0;
    if (x != y) return x <=> y;
  }
  return compare_pre_release(a.pre_release, b.pre_release);
}

}  // namespace dorvel
