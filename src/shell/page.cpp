// Serves the embedded page under app://localhost/ from memory. Every response,
// the 404s included, carries the page's Content-Security-Policy and nosniff.
#include <string>
#include <string_view>

#include "shell/assets.h"
#include "shell/shell.h"

namespace shell {
namespace {

// `data` lives as long as the program (an embedded file or a literal), so the
// stream reads it in place.
void respond(WebKitURISchemeRequest* request, unsigned status, std::string_view mime, const void* data,
             gsize size) {
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  // A string_view need not end in a null byte, which the C call below requires, so the type is
  // copied first.
  std::string bare(mime);
  webkit_uri_scheme_response_set_content_type(response, bare.c_str());

  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type_header(mime).c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership

  webkit_uri_scheme_request_finish_with_response(request, response);
  // WebKit holds its own references by now, so dropping these two leaks nothing and cuts nothing
  // short.
  g_object_unref(response);
  g_object_unref(stream);
}

// The text must be a literal or otherwise outlive the request, because respond() hands its address
// to the stream without copying it.
void respond_text(WebKitURISchemeRequest* request, unsigned status, std::string_view literal) {
  respond(request, status, "text/plain", literal.data(), literal.size());
}

// The method is checked before the path, so a POST to an unknown path gets 405, not 404. A null
// method passes as if it were GET, and HEAD takes the same way as GET.
void on_app_request(WebKitURISchemeRequest* request, gpointer) {
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && std::string_view(method) != "GET" && std::string_view(method) != "HEAD") {
    respond_text(request, 405, "Method not allowed\n");
    return;
  }
  const Asset* asset = nullptr;
  // A URI that is_app_uri() turns down leaves asset null, so it ends in the same 404 as a path
  // with no asset.
  if (is_app_uri(uri)) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    asset = find_asset(path ? path : "/");
  }
  if (!asset) {
    respond_text(request, 404, "Not found\n");
    return;
  }
  respond(request, 200, mime_type(asset->path), asset->data, asset->size);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, "app", on_app_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
}

}  // namespace shell
