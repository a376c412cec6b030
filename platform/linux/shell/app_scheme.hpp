#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace dorvel::shell {

// Where the compiled-in interface bundle lives among the GResources.
inline constexpr const char* kBundleResourcePrefix = "/app/dorvel/ui/";

// One answer of the application's URI scheme.
struct BundleResponse {
  int status = 404;
  std::string content_type;
  std::string body;
};

// Answers a request path from the compiled-in bundle: its own files only,
// 404 for anything else. Nothing here touches the file system.
BundleResponse serve_bundle_path(std::string_view path);

// Serves dorvel://app/ in `context`, with the content security policy on
// every response, and marks the scheme secure so the pages get the same
// privileges a web origin over HTTPS would.
void register_app_scheme(WebKitWebContext* context);

}  // namespace dorvel::shell
