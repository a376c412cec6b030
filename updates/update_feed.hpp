#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "updates/minisign.hpp"
#include "updates/version.hpp"

namespace dorvel {

// The platform this build installs on, as the feed names it.
inline constexpr std::string_view kUpdateTarget = "linux-x86_64";

// "{origin}/updates/{target}/{current_version}".
std::string update_feed_url(std::string_view origin, std::string_view current_version);

// What the feed offers: a small JSON object
//   {"version": "0.2.12", "notes": "...", "date": "2025-05-01T10:00:00Z",
//    "url": "https://.../dorvel-0.2.12-x86_64-linux.tar.gz",
//    "signature": "<the .minisig file of that package>"}
// ("notes" and "date" may be missing or null).
struct UpdateOffer {
  ReleaseVersion version;
  std::string notes;
  std::string date;
  std::string url;
  MinisignSignature signature;
};

// Parses the feed's answer; errors say which field is wrong.
std::expected<UpdateOffer, std::string> parse_update_offer(std::string_view json_text);

}  // namespace dorvel
