#include "shell/gtk/uri_scheme.hpp"

#include <gio/gunixinputstream.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log.hpp"
#include "platform/timing.hpp"
#include "shell/gtk/owned.hpp"
#include "shell/mime_type.hpp"

namespace torvane::shell::gtk {

namespace {

constexpr std::string_view kLocalFilePrefix = "/@fs/";
constexpr std::string_view kExportPrefix = "/@export/";
// Read in pieces this large: one 1080p frame is 8 MB.
constexpr gsize kBodyChunk = 1 << 20;

struct Source {
  const AppContext& context;
  const OpenLocalFile& open_local_file;
  const ExportPost& export_post;
};

// Every response carries the page's policy, whatever it holds: a local file
// loaded as a document would run under it too.
void respond(WebKitURISchemeRequest* request, const Source& source, GInputStream* body, gint64 size, int status,
             std::string_view content_type) {
  OwnedObject<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(body, size));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), std::string(content_type).c_str());
  // Also as a header, so that the page's fetch sees the type too; the response takes the headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", std::string(content_type).c_str());
  soup_message_headers_replace(headers, "Content-Security-Policy", source.context.content_security_policy.c_str());
  // A script or style sheet loads only under its own type.
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void respond_bytes(WebKitURISchemeRequest* request, const Source& source, std::string bytes, int status,
                   std::string_view content_type) {
  auto size = static_cast<gint64>(bytes.size());
  auto* owned = new std::string(std::move(bytes));
  Owned<GBytes, g_bytes_unref> data(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
  OwnedObject<GInputStream> body(g_memory_input_stream_new_from_bytes(data.get()));
  respond(request, source, body.get(), size, status, content_type);
}

void serve_front_end(WebKitURISchemeRequest* request, const Source& source, std::string_view path) {
  const auto& context = source.context;
  const auto* resource = resources::find(context.front_end, path.empty() ? context.start_page : path);
  if (!resource) return respond_bytes(request, source, "Not Found", 404, "text/plain");
  auto bytes = resources::decompress(*resource);
  if (!bytes) return respond_bytes(request, source, bytes.error(), 500, "text/plain");
  respond_bytes(request, source, std::move(bytes).value(), 200, mime_type(resource->path));
}

// Pictures and JSON keep their types; everything else is plain bytes, never script, style or a page.
std::string_view local_file_type(std::string_view path) {
  std::string_view type = mime_type(path);
  return type.starts_with("image/") || type == "application/json" ? type : "application/octet-stream";
}

// A missing or unreadable file inside the granted roots fails the request, so
// the page's fetch rejects; a path outside them answers 403 with no body.
void serve_local_file(WebKitURISchemeRequest* request, const Source& source, const std::string& path) {
  LocalFileAccess access = source.open_local_file(path);
  if (!access && access.failure().kind == ErrorKind::refused) {
    log_line("torvane: refused to serve " + path + ": " + access.error());
    return respond_bytes(request, source, "", 403, "text/plain");
  }
  if (!access) {
    OwnedError failure(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, (path + ": " + access.error()).c_str()));
    return webkit_uri_scheme_request_finish_error(request, failure.get());
  }
  OpenedFile& file = access.value();
  const gint64 size = file.size();
  OwnedObject<GInputStream> body(g_unix_input_stream_new(file.release(), TRUE));
  respond(request, source, body.get(), size, 200, local_file_type(path));
}

Result<std::vector<std::uint8_t>> read_body(WebKitURISchemeRequest* request) {
  std::vector<std::uint8_t> body;
  OwnedObject<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return body;  // WebKit gives no stream for an empty body
  for (;;) {
    const std::size_t at = body.size();
    body.resize(at + kBodyChunk);
    gsize read = 0;
    GError* error = nullptr;
    if (!g_input_stream_read_all(stream.get(), body.data() + at, kBodyChunk, &read, nullptr, &error))
      return Error{std::string("cannot read the request's body: ") + OwnedError(error)->message};
    body.resize(at + read);
    if (read < kBodyChunk) return body;
  }
}

// The answer may come later, from the main loop: the request is held until then.
void serve_export_post(WebKitURISchemeRequest* request, const Source& source, std::string_view target) {
  std::shared_ptr<WebKitURISchemeRequest> held(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                                               Release<g_object_unref>{});
  Reply reply = [held, &source](Result<nlohmann::json> result) {
    if (!result) {
      const std::string error =
          error_json(result.failure()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return respond_bytes(held.get(), source, error, 400, "application/json");
    }
    respond_bytes(held.get(), source, result.value().dump(), 200, "application/json");
  };
  auto body = read_body(request);
  if (!body) return reply(body.failure());
  source.export_post(std::string(target), std::move(body).value(), std::move(reply));
}

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& source = *static_cast<const Source*>(data);
  Owned<GUri, g_uri_unref> uri(g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr));
  if (!uri || g_strcmp0(g_uri_get_host(uri.get()), "localhost") != 0)
    return respond_bytes(request, source, "Not Found", 404, "text/plain");
  // Percent-decoded; a NUL or a malformed escape leaves nothing to serve.
  OwnedString decoded(g_uri_unescape_string(g_uri_get_path(uri.get()), nullptr));
  std::string_view path = decoded ? decoded.get() : "";
  if (g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "POST") == 0) {
    if (!path.starts_with(kExportPrefix))
      return respond_bytes(request, source, "Method Not Allowed", 405, "text/plain");
    return serve_export_post(request, source, path.substr(kExportPrefix.size()));
  }
  if (path.starts_with(kLocalFilePrefix))
    return serve_local_file(request, source, std::string(path.substr(kLocalFilePrefix.size() - 1)));
  if (!path.starts_with('/')) return respond_bytes(request, source, "Not Found", 404, "text/plain");
  serve_front_end(request, source, path.substr(1));
}

// With timing on, each request's path and the time it took to answer (a local
// file's body is read later, as WebKit takes it).
void serve(WebKitURISchemeRequest* request, gpointer data) {
  if (!timing::enabled()) return serve_request(request, data);
  const double start = timing::now_epoch_ms();
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  serve_request(request, data);
  char took[32];
  std::snprintf(took, sizeof took, "%.1f", timing::now_epoch_ms() - start);
  timing::mark("served " + uri + " (" + took + " ms)");
}

}  // namespace

void register_app_scheme(WebKitWebContext* web_context, const AppContext& context, const OpenLocalFile& open_local_file,
                         const ExportPost& export_post) {
  webkit_web_context_register_uri_scheme(web_context, kScheme, serve, new Source{context, open_local_file, export_post},
                                         [](gpointer data) { delete static_cast<Source*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace torvane::shell::gtk
