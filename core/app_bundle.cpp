#include "core/app_bundle.hpp"

#include <fmt/format.h>

#include "core/product_services.hpp"
#include "core/window_config.hpp"

namespace dorvel {

std::string content_security_policy_for(std::string_view product_origin) {
  // The product's origin is the one remote place a page may reach, and only
  // when the build names one. No loopback address: any local user can listen
  // on one, and only the development server's page (which brings its own
  // policy, ui/vite.config.ts) talks to one.
  std::string remote = product_origin.empty() ? std::string() : fmt::format(" {}", product_origin);
  return fmt::format(
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
      "font-src 'self' data:; connect-src 'self'{}; object-src 'none'; base-uri 'none'; frame-ancestors 'none'",
      remote);
}

std::string content_security_policy() { return content_security_policy_for(product_services().origin); }

std::string with_policy_meta(std::string html, std::string_view policy) {
  // A page obeys every policy it is given, so a meta tag that disagreed with
  // the header would silently take back what the header allows.
  constexpr std::string_view kMarker = "http-equiv=\"Content-Security-Policy\"";
  constexpr std::string_view kContent = "content=\"";
  size_t marker = html.find(kMarker);
  if (marker == std::string::npos) return html;
  size_t tag_start = html.rfind('<', marker);
  size_t tag_end = html.find('>', marker);
  if (tag_start == std::string::npos || tag_end == std::string::npos) return html;
  // Searching from the tag's '<' finds the attribute on either side of http-equiv; a hit beyond
  // tag_end belongs to later markup.
  size_t content = html.find(kContent, tag_start);
  if (content == std::string::npos || content > tag_end) return html;
  size_t value = content + kContent.size();
  size_t value_end = html.find('"', value);
  if (value_end == std::string::npos || value_end > tag_end) return html;
  // The policy goes in unescaped, so it must hold no double quote, which would end the attribute
  // early.
  html.replace(value, value_end - value, policy);
  return html;
}

namespace {
bool plain_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}
}  // namespace

std::optional<std::string> bundle_file_for_path(std::string_view path) {
  if (path.empty() || path == "/") return std::string("index.html");
  if (path.front() != '/') return std::nullopt;
  path.remove_prefix(1);
  std::string file;
  // "/assets/index.js" passes as "assets", then "index.js"; "/assets/" leaves an empty last
  // segment and gives nullopt.
  while (true) {
    size_t slash = path.find('/');
    std::string_view segment = path.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    // '%' and '?' fail here too: nothing is decoded, and a query must be cut off beforehand.
    for (char c : segment) {
      if (!plain_name_char(c)) return std::nullopt;
    }
    file += segment;
    if (slash == std::string_view::npos) break;
    file += '/';
    path.remove_prefix(slash + 1);
  }
  return file;
}

std::string_view bundle_content_type(std::string_view file) {
  struct Entry {
    std::string_view suffix, type;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},           {".svg", "image/svg+xml"},
      {".png", "image/png"},                   {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},                {".woff2", "font/woff2"},
      {".woff", "font/woff"},                  {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},           {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& entry : kTypes) {
    // The match is case-sensitive, so "A.PNG" gets the fallback type.
    if (file.ends_with(entry.suffix)) return entry.type;
  }
  return "application/octet-stream";
}

bool uri_has_origin(std::string_view uri, std::string_view origin) {
  if (!uri.starts_with(origin)) return false;
  if (uri.size() == origin.size()) return true;
  char next = uri[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

}  // namespace dorvel
