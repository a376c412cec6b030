#include "updates/update_feed.hpp"

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/try.hpp"

namespace dorvel {

std::string update_feed_url(std::string_view origin, std::string_view current_version) {
  // The slash is added here, so `origin` should not end in one, and both arguments go in
  // unescaped.
  return fmt::format("{}/updates/{}/{}", origin, kUpdateTarget, current_version);
}

std::expected<UpdateOffer, std::string> parse_update_offer(std::string_view json_text) {
  Json feed = Json::parse(json_text, nullptr, false);
  if (feed.is_discarded() || !feed.is_object()) return std::unexpected(std::string("it is not a JSON object"));
  auto text = [&](const char* key, bool required) -> std::expected<std::string, std::string> {
    auto it = feed.find(key);
    if (it == feed.end() || it->is_null()) {
      if (required) return std::unexpected(fmt::format("it has no {}", key));
      return std::string();
    }
    if (!it->is_string()) return std::unexpected(fmt::format("its {} is not a text", key));
    return it->get<std::string>();
  };
  UpdateOffer offer;
  DORVEL_TRY_LET(auto version, text("version", true));
  auto parsed = ReleaseVersion::parse(version);
  if (!parsed) return std::unexpected(fmt::format("its version {} is not a version number", Json(version).dump()));
  offer.version = *parsed;
  for (auto [key, into] : {std::pair{"notes", &offer.notes}, std::pair{"date", &offer.date}}) {
    DORVEL_TRY_LET(auto value, text(key, false));
    *into = value;
  }
  DORVEL_TRY_LET(auto url, text("url", true));
  // The package travels over HTTPS like the feed itself, though the signature
  // is what vouches for it.
  if (!url.starts_with("https://") || url.size() > 2048) {
    return std::unexpected(fmt::format("its url {} is not an HTTPS address", Json(url).dump()));
  }
  offer.url = url;
  DORVEL_TRY_LET(auto signature_text, text("signature", true));
  DORVEL_TRY_LET(auto signature, parse_minisign_signature(signature_text));
  offer.signature = signature;
  return offer;
}

}  // namespace dorvel
