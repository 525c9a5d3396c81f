#include "shell/gtk/downloads.hpp"

#include <string>

#include "platform/log.hpp"
#include "shell/download_path.hpp"

namespace torvane::shell::gtk {

namespace {

constexpr const char* kFailedKey = "torvane-failed";

gboolean decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer) {
  auto folder = download_folder();
  g_mkdir_with_parents(folder.c_str(), 0755);
  webkit_download_set_destination(download, unique_download_path(folder, suggested_name ? suggested_name : "").c_str());
  return TRUE;
}

// The name the file has or was to have: its destination's, else the page's suggestion.
std::string file_name(WebKitDownload* download) {
  if (const char* destination = webkit_download_get_destination(download))
    return std::filesystem::path(destination).filename().string();
  WebKitURIResponse* response = webkit_download_get_response(download);
  const char* suggested = response ? webkit_uri_response_get_suggested_filename(response) : nullptr;
  return suggested ? suggested : "";
}

void failed(WebKitDownload* download, GError* error, gpointer data) {
  g_object_set_data(G_OBJECT(download), kFailedKey, GINT_TO_POINTER(1));
  log_line(std::string("torvane: download failed: ") + error->message);
  static_cast<const Handlers*>(data)->download_failed(file_name(download), error->message);
}

// Also after "failed".
void finished(WebKitDownload* download, gpointer data) {
  if (g_object_get_data(G_OBJECT(download), kFailedKey)) return;
  const char* destination = webkit_download_get_destination(download);
  log_line(std::string("torvane: download saved to ") + (destination ? destination : "(unknown)"));
  if (destination) static_cast<const Handlers*>(data)->download_saved(destination);
}

void started(WebKitNetworkSession*, WebKitDownload* download, gpointer handlers) {
  webkit_download_set_allow_overwrite(download, FALSE);
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), nullptr);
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
