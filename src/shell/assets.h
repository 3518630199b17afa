// The page files compiled into the executable and the rules for serving them:
// path lookup, MIME types and the headers every response carries. Nothing here
// touches GTK or WebKit, so it can be tested on its own.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace shell {

// One embedded file. `path` starts with '/' ("/index.html", "/assets/app-1a2b.js").
struct Asset {
  std::string_view path;
  const unsigned char* data;
  std::size_t size;
};

// Every embedded file, sorted by path. Generated at build time from the built
// page (ui/build.mjs).
std::span<const Asset> embedded_assets();

// The start page of the window.
constexpr const char* kStartUri = "app://localhost/index.html";

// Sent with every response of the app scheme.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "frame-src 'none'; frame-ancestors 'none'";

// The file served for a request path: "/" means "/index.html". Returns null
// for unknown paths.
const Asset* find_asset(std::string_view path, std::span<const Asset> assets = embedded_assets());

// The bare MIME type for a file name, by extension ("text/css");
// "application/octet-stream" when unknown.
std::string_view mime_type(std::string_view path);

// The Content-Type header value: the MIME type plus "; charset=utf-8" for text.
std::string content_type_header(std::string_view mime);

// Whether a URI belongs to the application's own page (app://localhost/...).
bool is_app_uri(std::string_view uri);

// Whether the window may navigate to `uri`: the app's own pages, Blob URLs
// the page made (downloads), and about:blank.
bool navigation_allowed(std::string_view uri);

}  // namespace shell
