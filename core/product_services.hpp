#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace dorvel {

// The product's own online services, fixed when the build is configured: the
// HTTPS origin that serves the update feed and receives the usage events, and
// the minisign public key update packages must be signed with. A build
// configured without them has no update feed and sends nothing anywhere.
struct ProductServices {
  // "https://host[:port]", or empty.
  std::string origin;
  // A minisign public key file (comment line and key line) as one Base64
  // text, or empty.
  std::string update_public_key;
  // A PEM file of certificates trusted for the origin in place of the
  // system's authorities; only the test settings below set it.
  std::string trusted_certificates;
  std::chrono::milliseconds update_check_limit{12000};

  bool has_update_feed() const { return !origin.empty() && !update_public_key.empty(); }
};

// This build's settings, read once. Builds configured with
// DORVEL_TEST_SETTINGS=ON (the test command's) let a JSON file named by the
// environment variable DORVEL_TEST_SERVICES replace them, and say so on
// standard error; other builds contain no such path.
const ProductServices& product_services();

// An origin the product accepts: "https://", a host name or IPv4 address, an
// optional port, and nothing else (no path, user, query or fragment), so that
// it can stand in a URL, a security policy and a certificate check as is.
bool is_https_origin(std::string_view text);

// The test settings file: {"origin", "updatePublicKey", "trustedCertificates",
// "updateCheckLimitMs"}, every key optional.
std::expected<ProductServices, std::string> parse_test_services(std::string_view json_text);

}  // namespace dorvel
