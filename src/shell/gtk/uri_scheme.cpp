#include "shell/gtk/uri_scheme.hpp"

#include <gio/gunixinputstream.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/log.hpp"
#include "platform/timing.hpp"
#include "shell/gtk/owned.hpp"
#include "shell/mime_type.hpp"

namespace torvane::shell::gtk {

namespace {

constexpr std::string_view kLocalFilePrefix = "/@fs/";
constexpr std::string_view kExportPrefix = "/@export/";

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

int fault_status(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::not_found:
      return 404;
    case ErrorKind::damaged:
      return 422;
    default:
      return 500;
  }
}

// A path the page may not have answers 403 with no body; a file it may have that cannot be
// given answers with the reason, which the viewer shows.
void answer_local_file(WebKitURISchemeRequest* request, const Source& source, const std::string& path,
                       LocalFileAccess access) {
  if (!access && access.failure().kind == ErrorKind::refused) {
    log_line("torvane: refused to serve " + path + ": " + access.error());
    return respond_bytes(request, source, "", 403, "text/plain");
  }
  if (!access)
    return respond_bytes(request, source, access.error(), fault_status(access.failure().kind),
                         "text/plain; charset=utf-8");
  OpenedFile& file = access.value();
  const gint64 size = file.size();
  OwnedObject<GInputStream> body(g_unix_input_stream_new(file.release(), TRUE));
  respond(request, source, body.get(), size, 200, local_file_type(path));
}

// The file is opened, and a picture checked, off the main loop; the request is held until then.
void serve_local_file(WebKitURISchemeRequest* request, const Source& source, const std::string& path) {
  std::shared_ptr<WebKitURISchemeRequest> held(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                                               Release<g_object_unref>{});
  source.open_local_file(path, [held, &source, path](LocalFileAccess access) {
    answer_local_file(held.get(), source, path, std::move(access));
  });
}

// WebKit passes a scheme handler no Content-Length: the page declares its body's length
// itself, and a body longer or shorter than declared is refused.
constexpr const char* kBodyLengthHeader = "X-Body-Length";

// The length the request declares for its body; nothing when it declares none.
std::optional<std::size_t> declared_length(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* text = headers ? soup_message_headers_get_one(headers, kBodyLengthHeader) : nullptr;
  if (!text) return std::nullopt;
  std::size_t length = 0;
  const std::string_view digits(text);
  auto [end, parsed] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (digits.empty() || parsed != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return length;
}

// A body of the declared length being read, with room for one byte more, which tells a body
// longer than declared.
struct BodyRead {
  std::shared_ptr<WebKitURISchemeRequest> request;
  OwnedObject<GInputStream> stream;
  std::vector<std::uint8_t> body;
  std::function<void(Result<std::vector<std::uint8_t>>)> done;
};

// Reads the request's body, which must be `length` bytes, off the main loop (GIO reads a
// stream that cannot be polled on a thread of its own); `done` hears it on the main loop.
void read_body(std::shared_ptr<WebKitURISchemeRequest> request, std::size_t length,
               std::function<void(Result<std::vector<std::uint8_t>>)> done) {
  OwnedObject<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request.get()));
  if (!stream)
    return done(length == 0 ? Result(std::vector<std::uint8_t>())
                            : Error{"the request has no body", ErrorKind::invalid});
  auto* read =
      new BodyRead{std::move(request), std::move(stream), std::vector<std::uint8_t>(length + 1), std::move(done)};
  g_input_stream_read_all_async(
      read->stream.get(), read->body.data(), read->body.size(), G_PRIORITY_DEFAULT, nullptr,
      [](GObject* stream, GAsyncResult* result, gpointer data) {
        std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
        gsize count = 0;
        GError* error = nullptr;
        if (!g_input_stream_read_all_finish(G_INPUT_STREAM(stream), result, &count, &error))
          return read->done(Error{std::string("cannot read the request's body: ") + OwnedError(error)->message});
        const std::size_t declared = read->body.size() - 1;
        if (count > declared)
          return read->done(Error{"the request's body is longer than the length it declares", ErrorKind::invalid});
        if (count < declared)
          return read->done(Error{"the request's body ended after " + std::to_string(count) + " of the " +
                                      std::to_string(declared) + " bytes it declares",
                                  ErrorKind::invalid});
        read->body.resize(declared);
        read->done(std::move(read->body));
      },
      read);
}

// The length the request declares is checked before anything is read, so that a body the
// export cannot take is refused at once, however large; the answer may come later, from the
// main loop, and the request is held until then.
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
  const std::optional<std::size_t> length = declared_length(request);
  if (!length)
    return reply(Error{std::string("the request declares no length for its body (") + kBodyLengthHeader + ")",
                       ErrorKind::invalid});
  if (auto accepted = source.export_post.accepts(std::string(target), *length); !accepted)
    return reply(accepted.failure());
  read_body(held, *length,
            [&source, target = std::string(target), reply](Result<std::vector<std::uint8_t>> body) mutable {
              if (!body) return reply(body.failure());
              source.export_post.deliver(std::move(target), std::move(body).value(), std::move(reply));
            });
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
