#include "shell/gtk/uri_scheme.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/gtk/owned.hpp"
#include "shell/mime_type.hpp"

namespace torvane::shell::gtk {

namespace {

constexpr std::string_view kLocalFilePrefix = "/@fs/";
constexpr std::string_view kExportPrefix = "/@export/";
// Read in pieces this large: one 1080p frame is 8 MB.
constexpr gsize kBodyChunk = 1 << 20;

struct Scheme {
  const AppContext& context;
  ExportPost export_post;
};

void respond(WebKitURISchemeRequest* request, GInputStream* body, gint64 size, int status,
             std::string_view content_type) {
  OwnedObject<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(body, size));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), std::string(content_type).c_str());
  // Also as a header, so that the page's fetch sees the type too; the response takes the headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", std::string(content_type).c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void respond_bytes(WebKitURISchemeRequest* request, std::string bytes, int status, std::string_view content_type) {
  auto size = static_cast<gint64>(bytes.size());
  auto* owned = new std::string(std::move(bytes));
  Owned<GBytes, g_bytes_unref> data(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
  OwnedObject<GInputStream> body(g_memory_input_stream_new_from_bytes(data.get()));
  respond(request, body.get(), size, status, content_type);
}

void fail(WebKitURISchemeRequest* request, GQuark domain, int code, const std::string& message) {
  OwnedError error(g_error_new_literal(domain, code, message.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void serve_front_end(WebKitURISchemeRequest* request, const AppContext& context, std::string_view path) {
  const auto* resource = resources::find(context.front_end, path.empty() ? context.start_page : path);
  if (!resource) return respond_bytes(request, "Not Found", 404, "text/plain");
  auto bytes = resources::decompress(*resource);
  if (!bytes) return respond_bytes(request, bytes.error(), 500, "text/plain");
  respond_bytes(request, std::move(bytes).value(), 200, mime_type(resource->path));
}

// A missing or unreadable file fails the request, so the page's fetch rejects.
void serve_local_file(WebKitURISchemeRequest* request, const std::string& path) {
  OwnedObject<GFile> file(g_file_new_for_path(path.c_str()));
  GError* error = nullptr;
  OwnedObject<GFileInfo> info(g_file_query_info(file.get(),
                                                G_FILE_ATTRIBUTE_STANDARD_TYPE "," G_FILE_ATTRIBUTE_STANDARD_SIZE,
                                                G_FILE_QUERY_INFO_NONE, nullptr, &error));
  if (!info) return webkit_uri_scheme_request_finish_error(request, OwnedError(error).get());
  if (g_file_info_get_file_type(info.get()) != G_FILE_TYPE_REGULAR)
    return fail(request, G_IO_ERROR, G_IO_ERROR_NOT_REGULAR_FILE, path + " is not a file");
  OwnedObject<GFileInputStream> stream(g_file_read(file.get(), nullptr, &error));
  if (!stream) return webkit_uri_scheme_request_finish_error(request, OwnedError(error).get());
  respond(request, G_INPUT_STREAM(stream.get()), g_file_info_get_size(info.get()), 200, mime_type(path));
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
void serve_export_post(WebKitURISchemeRequest* request, const ExportPost& export_post, std::string_view target) {
  std::shared_ptr<WebKitURISchemeRequest> held(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                                               Release<g_object_unref>{});
  Reply reply = [held](Result<nlohmann::json> result) {
    if (!result) return respond_bytes(held.get(), result.error(), 400, "text/plain; charset=utf-8");
    respond_bytes(held.get(), result.value().dump(), 200, "application/json");
  };
  auto body = read_body(request);
  if (!body) return reply(Error{body.error()});
  export_post(std::string(target), std::move(body).value(), std::move(reply));
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& scheme = *static_cast<const Scheme*>(data);
  const auto& context = scheme.context;
  Owned<GUri, g_uri_unref> uri(g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr));
  if (!uri || g_strcmp0(g_uri_get_host(uri.get()), "localhost") != 0)
    return respond_bytes(request, "Not Found", 404, "text/plain");
  // Percent-decoded; a NUL or a malformed escape leaves nothing to serve.
  OwnedString decoded(g_uri_unescape_string(g_uri_get_path(uri.get()), nullptr));
  std::string_view path = decoded ? decoded.get() : "";
  if (g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "POST") == 0) {
    if (!path.starts_with(kExportPrefix)) return respond_bytes(request, "Method Not Allowed", 405, "text/plain");
    return serve_export_post(request, scheme.export_post, path.substr(kExportPrefix.size()));
  }
  if (path.starts_with(kLocalFilePrefix))
    return serve_local_file(request, std::string(path.substr(kLocalFilePrefix.size() - 1)));
  if (!path.starts_with('/')) return respond_bytes(request, "Not Found", 404, "text/plain");
  serve_front_end(request, context, path.substr(1));
}

}  // namespace

void register_app_scheme(WebKitWebContext* web_context, const AppContext& context, ExportPost export_post) {
  webkit_web_context_register_uri_scheme(web_context, kScheme, serve, new Scheme{context, std::move(export_post)},
                                         [](gpointer data) { delete static_cast<Scheme*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace torvane::shell::gtk
