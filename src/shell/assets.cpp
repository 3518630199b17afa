/*
 * Looks up embedded files by exact path and decides their content type and which addresses the
 * window may open. A request path goes to find_asset for the bytes, while mime_type and then
 * content_type_header turn a path into the header value.
 */
#include "shell/assets.h"

#include <algorithm>

namespace shell {

const Asset* find_asset(std::string_view path, std::span<const Asset> assets) {
  if (path == "/" || path.empty()) path = "/index.html";
  // Binary search, so the table must be sorted by path. It yields the first entry not below the
  // path, hence the equality check: "/index.htm" lands on "/index.html" and is refused.
  auto it = std::lower_bound(assets.begin(), assets.end(), path,
                             [](const Asset& a, std::string_view p) { return a.path < p; });
  if (it == assets.end() || it->path != path) return nullptr;
  return &*it;
}

std::string_view mime_type(std::string_view path) {
  struct Entry {
    std::string_view ext;
    std::string_view mime;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html"},    {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},      {".json", "application/json"}, {".map", "application/json"},
      {".svg", "image/svg+xml"}, {".png", "image/png"},         {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},  {".woff", "font/woff"},        {".txt", "text/plain"},
  };
  // Only the last path segment is searched, so the dot in "/assets.d/file" is not taken for an
  // extension.
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string_view ext = name.substr(dot);
    for (const Entry& e : kTypes)
      if (e.ext == ext) return e.mime;
  }
  return "application/octet-stream";
}

std::string content_type_header(std::string_view mime) {
  bool text = mime.starts_with("text/") || mime == "application/json" || mime == "image/svg+xml";
  std::string value(mime);
  if (text) value += "; charset=utf-8";
  return value;
}

bool is_app_uri(std::string_view uri) { return uri.starts_with("app://localhost/"); }

bool navigation_allowed(std::string_view uri) {
  return is_app_uri(uri) || uri.starts_with("blob:app://localhost/") || uri == "about:blank";
}

}  // namespace shell
