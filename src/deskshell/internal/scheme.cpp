#include "deskshell/internal/scheme.h"

#include <libsoup/soup.h>

#include <string>

#include "deskshell/shell.h"

namespace tevako::deskshell::internal {

namespace {

void respond(WebKitURISchemeRequest* request, guint status, GBytes* body, const std::string& type) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // The same type as a header too, so that fetch() on the page can read it;
  // the page's files change only with the program, but a cached copy from
  // an older build must not be taken for the new one.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const Assets& assets = *static_cast<const Assets*>(data);
  std::string host;
  if (GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr)) {
    host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    g_uri_unref(uri);
  }
  std::string expected(kPageOrigin.substr(kPageScheme.size() + 3));
  std::optional<std::string> path;
  if (host == expected) path = assetPath(webkit_uri_scheme_request_get_path(request));
  std::optional<std::string_view> bytes = path ? assets.find(*path) : std::nullopt;
  if (!bytes) {
    static constexpr char kMissing[] = "not found";
    GBytes* body = g_bytes_new_static(kMissing, sizeof kMissing - 1);
    respond(request, 404, body, "text/plain; charset=utf-8");
    g_bytes_unref(body);
    return;
  }
  // The bytes belong to the tree; the body keeps a copy of the tree (a
  // shared handle) alive for as long as WebKit reads it.
  GBytes* body = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                            [](gpointer keep) { delete static_cast<Assets*>(keep); },
                                            new Assets(assets));
  respond(request, 200, body, mimeType(*path));
  g_bytes_unref(body);
}

}  // namespace

void registerPageScheme(WebKitWebContext* context, const Assets& assets) {
  std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &serve, new Assets(assets),
                                         [](gpointer data) { delete static_cast<Assets*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace tevako::deskshell::internal
