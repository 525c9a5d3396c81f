#include "shell/gtk/file_manager.hpp"

#include <memory>
#include <string>

#include "shell/gtk/owned.hpp"

namespace torvane::shell::gtk {

namespace {

struct Pending {
  GtkWindow* window;
  std::filesystem::path path;
  std::function<void(Status)> done;
};

void finish(Pending& pending, GError* error) {
  if (!error) return pending.done(ok_status());
  OwnedError owned(error);
  pending.done(Error{owned->message});
}

// The last way: the folder itself, in whatever the desktop opens folders with.
void open_folder(std::unique_ptr<Pending> pending) {
  OwnedObject<GFile> folder(g_file_new_for_path(pending->path.parent_path().c_str()));
  OwnedString uri(g_file_get_uri(folder.get()));
  OwnedObject<GdkAppLaunchContext> context(
      gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(pending->window))));
  g_app_info_launch_default_for_uri_async(
      uri.get(), G_APP_LAUNCH_CONTEXT(context.get()), nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        g_app_info_launch_default_for_uri_finish(result, &error);
        finish(*pending, error);
      },
      pending.release());
}

}  // namespace

#if GTK_CHECK_VERSION(4, 10, 0)

// GTK asks the desktop portal or the file manager itself.
void show_in_file_manager(GtkWindow* window, GDBusConnection*, const std::filesystem::path& path,
                          std::function<void(Status)> done) {
  OwnedObject<GFile> file(g_file_new_for_path(path.c_str()));
  GtkFileLauncher* launcher = gtk_file_launcher_new(file.get());
  gtk_file_launcher_open_containing_folder(
      launcher, window, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        OwnedObject<GtkFileLauncher> launcher(GTK_FILE_LAUNCHER(source));
        GError* error = nullptr;
        if (gtk_file_launcher_open_containing_folder_finish(launcher.get(), result, &error))
          return pending->done(ok_status());
        g_clear_error(&error);
        open_folder(std::move(pending));
      },
      new Pending{window, path, std::move(done)});
}

#else

// The file manager's own interface, which file managers of every desktop implement.
void show_in_file_manager(GtkWindow* window, GDBusConnection* bus, const std::filesystem::path& path,
                          std::function<void(Status)> done) {
  auto pending = std::make_unique<Pending>(Pending{window, path, std::move(done)});
  if (!bus) return open_folder(std::move(pending));
  OwnedObject<GFile> file(g_file_new_for_path(path.c_str()));
  OwnedString uri(g_file_get_uri(file.get()));
  const char* const uris[] = {uri.get(), nullptr};
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        Owned<GVariant, g_variant_unref> answer(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
        if (answer) return pending->done(ok_status());
        g_clear_error(&error);
        open_folder(std::move(pending));
      },
      pending.release());
}

#endif

}  // namespace torvane::shell::gtk
