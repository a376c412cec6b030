/*
 * Answers page requests for the application's own URI scheme from resources compiled into the
 * program. register_app_scheme installs answer() as the handler; answer() checks the origin, gets
 * status, type and body from serve_bundle_path and wraps them in a WebKit response with the
 * security headers. A refusal takes the same route as a hit, so it carries the same headers.
 */
#include "platform/linux/shell/app_scheme.hpp"

#include <libsoup/soup.h>

#include "core/app_bundle.hpp"
#include "core/window_config.hpp"

namespace dorvel::shell {

// A path that bundle_file_for_path rejects and a file absent from the resources end in the same
// 404.
BundleResponse serve_bundle_path(std::string_view path) {
  BundleResponse response;
  auto file = bundle_file_for_path(path);
  if (file) {
    std::string resource = std::string(kBundleResourcePrefix) + *file;
    GBytes* bytes = g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (bytes != nullptr) {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      response.status = 200;
      response.content_type = std::string(bundle_content_type(*file));
      // Copied, so the reference from the lookup can be dropped right after.
      response.body.assign(data, size);
      g_bytes_unref(bytes);
      if (file->ends_with(".html")) response.body = with_policy_meta(std::move(response.body), content_security_policy());
      return response;
    }
  }
  response.status = 404;
  response.content_type = "text/plain; charset=utf-8";
  response.body = "Not found";
  return response;
}

namespace {

void answer(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  // Only the application's own host exists; dorvel://elsewhere/ is not ours.
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  BundleResponse served = (uri != nullptr && uri_has_origin(uri, kAppOrigin))
                              ? serve_bundle_path(path != nullptr ? path : "")
                              : serve_bundle_path("/..");
  // The body moves to the heap because WebKit may read the stream after this function has
  // returned. The string is deleted when the last reference to `bytes` goes.
  auto* holder = new std::string(std::move(served.body));
  GBytes* bytes = g_bytes_new_with_free_func(holder->data(), holder->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, holder);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference, so `holder` is still valid for the size below.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(holder->size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(served.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, served.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy().c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The header set replaces the response's own, content type included.
  soup_message_headers_append(headers, "Content-Type", served.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

// Call it before a page of the scheme is loaded in `context`; until then WebKit has no handler for
// it.
void register_app_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kAppScheme, answer, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  // Lets requests to the scheme take part in CORS, which WebKit otherwise keeps to the schemes it
  // knows.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

}  // namespace dorvel::shell
