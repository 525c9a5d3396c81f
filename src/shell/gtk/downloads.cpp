#include "shell/gtk/downloads.hpp"

#include <unistd.h>

#include <string>

#include "platform/log.hpp"
#include "shell/download_path.hpp"

namespace torvane::shell::gtk {

namespace {

constexpr const char* kFailedKey = "torvane-failed";
constexpr const char* kNameKey = "torvane-name";

// The page's name for the file, as far as it is known yet.
std::string file_name(WebKitDownload* download) {
  if (const char* name = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kNameKey))) return name;
  WebKitURIResponse* response = webkit_download_get_response(download);
  const char* suggested = response ? webkit_uri_response_get_suggested_filename(response) : nullptr;
  return suggested ? suggested : "";
}

void fail(WebKitDownload* download, const Handlers& handlers, const std::string& reason) {
  g_object_set_data(G_OBJECT(download), kFailedKey, GINT_TO_POINTER(1));
  log_line("torvane: download failed: " + reason);
  handlers.download_failed(file_name(download), reason);
}

// The file is written under a staging name of our own, which WebKit then replaces, and
// takes its name only when complete (download_path.hpp).
gboolean decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data) {
  g_object_set_data_full(G_OBJECT(download), kNameKey, g_strdup(suggested_name ? suggested_name : ""), g_free);
  auto folder = download_folder();
  g_mkdir_with_parents(folder.c_str(), 0755);
  auto staging = create_download_staging(folder, file_name(download));
  if (!staging) {
    fail(download, *static_cast<const Handlers*>(data), staging.error());
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, staging.value().c_str());
  return TRUE;
}

void failed(WebKitDownload* download, GError* error, gpointer data) {
  if (g_object_get_data(G_OBJECT(download), kFailedKey)) return;  // told already
  if (const char* destination = webkit_download_get_destination(download)) ::unlink(destination);
  fail(download, *static_cast<const Handlers*>(data), error->message);
}

// Also after "failed".
void finished(WebKitDownload* download, gpointer data) {
  if (g_object_get_data(G_OBJECT(download), kFailedKey)) return;
  const auto& handlers = *static_cast<const Handlers*>(data);
  const char* destination = webkit_download_get_destination(download);
  if (!destination) return fail(download, handlers, "the download has no file");
  auto published = publish_download(destination, file_name(download));
  if (!published) {
    ::unlink(destination);
    return fail(download, handlers, published.error());
  }
  log_line("torvane: download saved to " + published.value().string());
  handlers.download_saved(published.value());
}

void started(WebKitNetworkSession*, WebKitDownload* download, gpointer handlers) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), handlers);
  g_signal_connect(download, "failed", G_CALLBACK(failed), handlers);
  g_signal_connect(download, "finished", G_CALLBACK(finished), handlers);
}

}  // namespace

std::filesystem::path download_folder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return folder ? folder : g_get_home_dir();
}

void save_downloads(WebKitNetworkSession* session, const Handlers* handlers) {
  g_signal_connect(session, "download-started", G_CALLBACK(started), const_cast<Handlers*>(handlers));
}

}  // namespace torvane::shell::gtk
