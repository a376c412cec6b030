#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvel {

// A release number: "1.2.3", optionally with a pre-release tag ("1.3.0-rc.1").
// It names a folder of the installation, so its text is plain by
// construction: digits and dots, then letters, digits, dots and hyphens.
struct ReleaseVersion {
  std::vector<std::uint32_t> numbers;  // 1 to 4 of them
  std::string pre_release;             // empty for a release

  static std::optional<ReleaseVersion> parse(std::string_view text);
  std::string text() const;
};

// Missing trailing numbers count as 0 (1.2 == 1.2.0); a pre-release comes
// before its release, and pre-release tags compare the semantic-versioning
// way (numeric parts as numbers, and below textual ones).
std::strong_ordering operator<=>(const ReleaseVersion& a, const ReleaseVersion& b);
inline bool operator==(const ReleaseVersion& a, const ReleaseVersion& b) { return (a <=> b) == 0; }

}  // namespace dorvel
