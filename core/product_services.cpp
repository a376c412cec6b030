/*
 * Supplies the settings for the product's online services as one constant object shared by its
 * callers. The values come from build definitions; where test settings are compiled in, a JSON
 * file can replace them once it has been parsed and checked. A file that fails any check is
 * reported on standard error and leaves the build's values in effect.
 */
#include "core/product_services.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/json.hpp"

namespace dorvel {

namespace {

ProductServices build_settings() {
  ProductServices services;
  services.origin = DORVEL_PRODUCT_ORIGIN;
  services.update_public_key = DORVEL_UPDATE_PUBLIC_KEY;
  return services;
}

#if DORVEL_TEST_SETTINGS
ProductServices with_test_settings(ProductServices services) {
  const char* path = std::getenv("DORVEL_TEST_SERVICES");
  if (path == nullptr || *path == '\0') return services;
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  // The stream is tested after the read, so a file that did not open takes the error branch. An
  // empty file goes on to the parser, which rejects it.
  auto parsed = file ? parse_test_services(text.str())
                     : std::unexpected(fmt::format("Failed to read {}", path));
  std::string line;
  if (parsed) {
    // Replaces the whole structure: a key missing from the file gets the default of
    // ProductServices, not the build's value.
    services = *parsed;
    line = fmt::format("Test settings from {} in effect: product origin \"{}\", certificates trusted from \"{}\"\n",
                       path, services.origin, services.trusted_certificates);
  } else {
    line = fmt::format("Test settings ignored: {}\n", parsed.error());
  }
  std::fputs(line.c_str(), stderr);
  return services;
}
#endif

}  // namespace

const ProductServices& product_services() {
#if DORVEL_TEST_SETTINGS
  // Initialised on the first call, so later changes to the environment variable or the file have
  // no effect.
  static const ProductServices services = with_test_settings(build_settings());
#else
  static const ProductServices services = build_settings();
#endif
  return services;
}

bool is_https_origin(std::string_view text) {
  constexpr std::string_view kScheme = "https://";
  if (!text.starts_with(kScheme)) return false;
  std::string_view rest = text.substr(kScheme.size());
  // The host ends at the first colon, or takes all of rest when there is none. A path or user part
  // left in it fails the character test below, as does a bracketed IPv6 address.
  std::string_view host = rest.substr(0, rest.find(':'));
  if (host.empty() || host.size() > 253 || host.front() == '.' || host.front() == '-') return false;
  for (char c : host) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!plain) return false;
  }
  if (host.size() == rest.size()) return true;
  std::string_view port = rest.substr(host.size() + 1);
  // Five digits give at most 99999, so value cannot overflow and the range test below rejects
  // 65536 and above. A colon with nothing after it is refused.
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

std::expected<ProductServices, std::string> parse_test_services(std::string_view json_text) {
  // The last argument turns exceptions off; malformed text yields a discarded value instead.
  Json settings = Json::parse(json_text, nullptr, false);
  if (settings.is_discarded() || !settings.is_object()) {
    return std::unexpected(std::string("The test settings are not a JSON object"));
  }
  ProductServices services;
  // A missing key keeps the default and succeeds; only a value of another type fails.
  auto text = [&](const char* key, std::string& into) -> bool {
    auto it = settings.find(key);
    if (it == settings.end()) return true;
    if (!it->is_string()) return false;
    into = it->get<std::string>();
    return true;
  };
  if (!text("origin", services.origin) || !text("updatePublicKey", services.update_public_key) ||
      !text("trustedCertificates", services.trusted_certificates)) {
    return std::unexpected(std::string("The test settings' origin, updatePublicKey and trustedCertificates must be texts"));
  }
  if (!services.origin.empty() && !is_https_origin(services.origin)) {
    return std::unexpected(fmt::format("The test settings' origin {} is not an HTTPS origin", services.origin));
  }
  if (auto it = settings.find("updateCheckLimitMs"); it != settings.end()) {
    // The type test comes first and refuses negative and fractional numbers before the value is
    // read as unsigned.
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() == 0 || it->get<std::uint64_t>() > 600000) {
      return std::unexpected(std::string("The test settings' updateCheckLimitMs must be between 1 and 600000"));
    }
    services.update_check_limit = std::chrono::milliseconds(it->get<std::uint64_t>());
  }
  return services;
}

}  // namespace dorvel
