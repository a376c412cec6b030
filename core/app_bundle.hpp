#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dorvel {

// The interface bundle is served from a custom URI scheme: dorvel://app/...
inline constexpr const char* kAppScheme = "dorvel";
inline constexpr const char* kAppOrigin = "dorvel://app";
// The Vite development server that `dorvel --dev-server` loads instead.
inline constexpr const char* kDevServerOrigin = "http://127.0.0.1:1420";

// The bundle file a request path names ("index.html", "assets/index.js"), or
// nullopt when the path cannot name one. Only plain relative names pass:
// no "." or ".." segments, no empty segments, no escapes, no backslashes, so
// nothing a page asks for can point outside the bundle.
std::optional<std::string> bundle_file_for_path(std::string_view path);

// The content type served for a bundle file.
std::string_view bundle_content_type(std::string_view file);

// The content security policy for pages whose product origin (telemetry and
// updates) is `product_origin`, or that have none when it is empty.
std::string content_security_policy_for(std::string_view product_origin);

// `html` with the content of its Content-Security-Policy meta tag replaced by
// `policy`; unchanged when it has no such tag.
std::string with_policy_meta(std::string html, std::string_view policy);

// Whether `uri` belongs to `origin` (scheme, host and port equal, followed by
// the end, a path, a query or a fragment).
bool uri_has_origin(std::string_view uri, std::string_view origin);

}  // namespace dorvel
