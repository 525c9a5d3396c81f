// The Linux shell: GTK 4 window, WebKitGTK 6.0 web view.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log.hpp"
#include "platform/timing.hpp"
#include "shell/gtk/downloads.hpp"
#include "shell/gtk/file_manager.hpp"
#include "shell/gtk/owned.hpp"
#include "shell/gtk/uri_scheme.hpp"
#include "shell/shell.hpp"

namespace torvane::shell {

namespace {

using nlohmann::json;

constexpr const char* kMessageHandler = "torvane";
// Frames to wait for the window system to apply a new size before giving up.
constexpr int kResizeFrames = 30;
// Logical pixels beside a text shown in place of the page.
constexpr int kTextMargin = 48;

using OwnedList = gtk::Owned<GSList, g_slist_free>;

std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string data_dir(const char* base) { return gtk::OwnedString(g_build_filename(base, "torvane", nullptr)).get(); }

// 128 random bits in hex.
std::string random_token() {
  std::random_device source;
  std::string token;
  for (int i = 0; i < 4; ++i) {
    char word[9];
    std::snprintf(word, sizeof word, "%08x", static_cast<unsigned>(source()));
    token += word;
  }
  return token;
}

// An X server may drop a connection that arrives while it closes another
// (Xvfb does, as one program ends and the next starts); the next try is
// accepted once that close is done. The display opened here is the default
// one that gtk_init_check then takes, which cannot be called again after it
// failed.
constexpr int kDisplayAttempts = 3;

bool open_display() {
  for (int attempt = 0; attempt < kDisplayAttempts; ++attempt)
    if (gdk_display_open(nullptr)) return gtk_init_check();
  return false;
}

// The web process draws with OpenGL (and WebKit aborts without it): a job asks first,
// so that it can say why it cannot start.
Status check_opengl() {
  GError* error = nullptr;
  gtk::OwnedObject<GdkGLContext> context(gdk_display_create_gl_context(gdk_display_get_default(), &error));
  if (context && gdk_gl_context_realize(context.get(), &error)) return ok_status();
  return Error{std::string("no OpenGL: ") + (error ? gtk::OwnedError(error)->message : "unknown")};
}

enum class Navigation { load, download, refuse };

// The page stays the start page of the embedded origin; a blob: URL of that
// origin is the page's own export, saved as a download whatever the link says.
Navigation classify_navigation(std::string_view uri, std::string_view start_url) {
  if (uri.starts_with("blob:") && uri.substr(5).starts_with(std::string(gtk::kOrigin) + "/"))
    return Navigation::download;
  if (!uri.starts_with(start_url)) return Navigation::refuse;
  std::string_view rest = uri.substr(start_url.size());
  return rest.empty() || rest.starts_with('#') || rest.starts_with('?') ? Navigation::load : Navigation::refuse;
}

class GtkShell final : public Shell {
 public:
  Status run(const AppContext& context, Handlers handlers) override {
    context_ = &context;
    handlers_ = std::move(handlers);
    auto bridge = resources::find(resources::shell_scripts(), "bridge.js");
    if (!bridge) return Error{"the shell's page script is not embedded"};
    auto script = resources::decompress(*bridge);
    if (!script) return script.failure();
    bridge_token_ = random_token();
    bridge_script_ =
        std::move(script).value() + "(" + dump(bridge_token_) + ", " + (timing::enabled() ? "true" : "false") + ");";
    g_set_prgname("torvane");
    if (!open_display()) return Error{"cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)"};
    if (!context.window.shown)
      if (auto drawing = check_opengl(); !drawing) return drawing;

    app_.reset(gtk_application_new(context.app_id.c_str(), G_APPLICATION_NON_UNIQUE));
    g_signal_connect(app_.get(), "activate",
                     G_CALLBACK(+[](GtkApplication*, gpointer self) { static_cast<GtkShell*>(self)->open_window(); }),
                     this);
    // Logout, shutdown and Ctrl+C close the window as its close button would.
    std::vector<guint> signal_sources;
    for (auto& watch : signal_watches_) {
      watch.shell = this;
      signal_sources.push_back(g_unix_signal_add(watch.signal, on_signal, &watch));
    }
    int status = g_application_run(G_APPLICATION(app_.get()), 0, nullptr);
    for (guint source : signal_sources) g_source_remove(source);
    view_ = nullptr;
    window_ = nullptr;
    if (status != 0) return Error{"the event loop ended with status " + std::to_string(status)};
    return ok_status();
  }

  // Not g_main_context_invoke: whenever no loop holds the context (after run()
  // returns, while the workers finish their last tasks) it runs the task on the
  // calling thread, and replies would reach WebKit from a worker.
  void dispatch(std::function<void()> task) override {
    if (g_main_context_is_owner(g_main_context_default())) return task();
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  std::filesystem::path download_folder() const override { return gtk::download_folder(); }
  std::filesystem::path cache_folder() const override { return data_dir(g_get_user_cache_dir()); }
  std::filesystem::path config_folder() const override { return data_dir(g_get_user_config_dir()); }

  void post_to_page(const json& message) override {
    if (!view_) return;
    std::string script = "window.__torvaneShellReceive(" + dump(message) + ")";
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer) {
          GError* error = nullptr;
          gtk::OwnedObject<JSCValue> value(
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error));
          if (value) return;
          log_line(std::string("torvane: a message did not reach the page: ") + gtk::OwnedError(error)->message);
        },
        nullptr);
  }

  Size inner_size() const override {
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view_));
    return {gtk_widget_get_width(GTK_WIDGET(view_)) * scale, gtk_widget_get_height(GTK_WIDGET(view_)) * scale};
  }

  void set_inner_size(Size size, std::function<void()> done) override {
    double scale = gtk_widget_get_scale_factor(GTK_WIDGET(view_));
    resize_view(static_cast<int>(std::lround(size.width / scale)), static_cast<int>(std::lround(size.height / scale)),
                std::move(done));
  }

  void open_dialog(const DialogOptions& options, std::function<void(std::optional<std::string>)> done) override {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        options.directory ? "Open Folder" : "Open File", window_,
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    for (const auto& filter : options.filters) {
      gtk::OwnedObject<GtkFileFilter> file_filter(gtk_file_filter_new());
      gtk_file_filter_set_name(file_filter.get(), filter.name.c_str());
      for (const auto& extension : filter.extensions) gtk_file_filter_add_suffix(file_filter.get(), extension.c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), file_filter.get());
    }
    auto* pending = new std::function<void(std::optional<std::string>)>(std::move(done));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
                       std::unique_ptr<std::function<void(std::optional<std::string>)>> done(
                           static_cast<std::function<void(std::optional<std::string>)>*>(data));
                       gtk::OwnedObject<GtkNativeDialog> owned_dialog(dialog);
                       std::optional<std::string> path;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         gtk::OwnedObject<GFile> file(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
                         if (gtk::OwnedString local(file ? g_file_get_path(file.get()) : nullptr); local)
                           path = local.get();
                       }
                       (*done)(std::move(path));
                     }),
                     pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  void show_in_folder(const std::filesystem::path& path, std::function<void(Status)> done) override {
    gtk::show_in_file_manager(window_, g_application_get_dbus_connection(G_APPLICATION(app_.get())), path,
                              std::move(done));
  }

  void reload_page() override { webkit_web_view_load_uri(view_, start_url().c_str()); }

  // The view goes with its dead process; nothing asks the page of anything after this.
  void replace_page(const std::string& text) override {
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_widget_set_margin_start(label, kTextMargin);
    gtk_widget_set_margin_end(label, kTextMargin);
    view_ = nullptr;
    gtk_window_set_child(window_, label);
  }

  // What a close request does; gtk_window_close ignores a window never shown.
  // Before the window opens, the loop just ends.
  void close() override {
    if (!window_) return g_application_quit(G_APPLICATION(app_.get()));
    handlers_.close_request();
    gtk_window_destroy(window_);
  }

 private:
  void open_window() {
    WebKitWebContext* web_context = webkit_web_context_get_default();
    gtk::register_app_scheme(web_context, *context_, handlers_.open_local_file, handlers_.export_post);
    // Every file comes from this machine, at once: the web process keeps no pictures or files
    // it no longer shows (a browser's cache would hold hundreds of MiB of the library's
    // thumbnails and the models shown before).
    webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // Persistent storage (the language preference) in the user's data folder.
    gtk::OwnedObject<WebKitNetworkSession> session(
        webkit_network_session_new(data_dir(g_get_user_data_dir()).c_str(), data_dir(g_get_user_cache_dir()).c_str()));
    gtk::save_downloads(session.get(), &handlers_);
    if (context_->automation) {
      webkit_web_context_set_automation_allowed(web_context, TRUE);
      g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
      // A view driven by automation gets WebKit's ephemeral session instead of ours.
      gtk::save_downloads(webkit_web_context_get_network_session_for_automation(web_context), &handlers_);
    }

    gtk::OwnedObject<WebKitUserContentManager> content(webkit_user_content_manager_new());
    g_signal_connect(content.get(), (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                     G_CALLBACK(on_script_message), this);
    // The default world: a named world would hide the interface from the page. The
    // handler is visible to every frame, so the bridge script, injected into our own
    // top frame alone, signs each message with the run's token (see on_script_message).
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kMessageHandler, nullptr);
    const std::string own_pages = std::string(gtk::kOrigin) + "/*";
    const char* const allowed[] = {own_pages.c_str(), nullptr};
    gtk::Owned<WebKitUserScript, webkit_user_script_unref> script(
        webkit_user_script_new(bridge_script_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr));
    webkit_user_content_manager_add_script(content.get(), script.get());

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "network-session",
                                         session.get(), "user-content-manager", content.get(),
                                         "is-controlled-by-automation", context_->automation ? TRUE : FALSE, nullptr));
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), nullptr);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                       gtk_window_close(static_cast<GtkShell*>(self)->window_);
                     }),
                     this);
    accept_file_drops();

    window_ = GTK_WINDOW(gtk_application_window_new(app_.get()));
    gtk_window_set_title(window_, context_->window.title.c_str());
    gtk_window_set_default_size(window_, context_->window.width, context_->window.height);
    gtk_window_set_child(window_, GTK_WIDGET(view_));
    if (timing::enabled())
      g_signal_connect(window_, "map", G_CALLBACK(+[](GtkWidget*, gpointer) { timing::mark("window mapped"); }),
                       nullptr);
    g_signal_connect(window_, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer self) -> gboolean {
                       static_cast<GtkShell*>(self)->handlers_.close_request();
                       return FALSE;  // never prevents the close
                     }),
                     this);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       static_cast<GtkShell*>(self)->window_ = nullptr;
                       static_cast<GtkShell*>(self)->view_ = nullptr;
                     }),
                     this);
    webkit_web_view_load_uri(view_, start_url().c_str());
    if (!context_->window.shown) return;
    gtk_window_present(window_);
    // The default size may include a title bar drawn by the toolkit; the web view must get the full size.
    resize_view(context_->window.width, context_->window.height, [] {});
  }

  // Sizes the window so that the web view gets `width` × `height` logical
  // pixels, correcting for whatever the window draws around it.
  void resize_view(int width, int height, std::function<void()> done) {
    struct Pending {
      GtkShell* shell;
      int width, height, frames;
      std::function<void()> done;
    };
    int current_width = 0, current_height = 0;
    gtk_window_get_default_size(window_, &current_width, &current_height);
    int view_width = gtk_widget_get_width(GTK_WIDGET(view_)), view_height = gtk_widget_get_height(GTK_WIDGET(view_));
    int extra_width = view_width > 0 ? current_width - view_width : 0;
    int extra_height = view_height > 0 ? current_height - view_height : 0;
    gtk_window_set_default_size(window_, width + extra_width, height + extra_height);
    gtk_widget_add_tick_callback(
        GTK_WIDGET(view_),
        [](GtkWidget* view, GdkFrameClock*, gpointer data) -> gboolean {
          auto* pending = static_cast<Pending*>(data);
          int w = gtk_widget_get_width(view), h = gtk_widget_get_height(view);
          if (w == pending->width && h == pending->height) return G_SOURCE_REMOVE;
          if (++pending->frames == kResizeFrames / 2 && w > 0 && h > 0) {
            int default_width = 0, default_height = 0;
            gtk_window_get_default_size(pending->shell->window_, &default_width, &default_height);
            gtk_window_set_default_size(pending->shell->window_, default_width + pending->width - w,
                                        default_height + pending->height - h);
          }
          return pending->frames < kResizeFrames ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        new Pending{this, width, height, 0, std::move(done)},
        [](gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          pending->done();
        });
  }

  void accept_file_drops() {
    // Capture phase: WebKit would otherwise take the drop and give the page no paths.
    GtkDropTarget* target = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(target), GTK_PHASE_CAPTURE);
    g_signal_connect(target, "drop",
                     G_CALLBACK(+[](GtkDropTarget*, const GValue* value, double, double, gpointer self) -> gboolean {
                       if (!G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) return FALSE;
                       std::vector<std::string> paths;
                       OwnedList files(gdk_file_list_get_files(static_cast<GdkFileList*>(g_value_get_boxed(value))));
                       for (GSList* item = files.get(); item; item = item->next) {
                         if (gtk::OwnedString path(g_file_get_path(G_FILE(item->data))); path)
                           paths.emplace_back(path.get());
                       }
                       static_cast<GtkShell*>(self)->handlers_.file_drop(std::move(paths));
                       return TRUE;
                     }),
                     this);
    gtk_widget_add_controller(GTK_WIDGET(view_), GTK_EVENT_CONTROLLER(target));
  }

  static gboolean on_signal(gpointer data) {
    const auto* watch = static_cast<const SignalWatch*>(data);
    auto* shell = watch->shell;
    if (shell->handlers_.signalled)
      shell->handlers_.signalled(watch->signal);
    else if (shell->window_)
      gtk_window_close(shell->window_);
    else
      g_application_quit(G_APPLICATION(shell->app_.get()));
    return G_SOURCE_CONTINUE;
  }

  std::string start_url() const { return std::string(gtk::kOrigin) + "/" + context_->start_page; }

  // WebKit names neither the frame nor the origin of a script message: a message is
  // taken only while the top frame shows the start page, and only with the token,
  // which the bridge script alone holds (a subframe posting to the handler has none).
  bool from_bridge(json& message) const {
    const char* shown = webkit_web_view_get_uri(view_);
    if (!shown || classify_navigation(shown, start_url()) != Navigation::load) return false;
    if (!message.is_object() || message.value("token", "") != bridge_token_) return false;
    message.erase("token");
    return true;
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    json message;
    if (gtk::OwnedString text(jsc_value_to_json(value, 0)); text) message = json::parse(text.get(), nullptr, false);
    if (!shell->from_bridge(message)) {
      log_line("torvane: refused a script message that did not come from the shell's page script");
      webkit_script_message_reply_return_error_message(reply, "refused: not from the shell's page script");
      return TRUE;
    }
    // The answer may come later, from the main loop: keep the reply and the context its value is made in,
    // shared since the reply function is copied.
    std::shared_ptr<WebKitScriptMessageReply> held_reply(webkit_script_message_reply_ref(reply),
                                                         gtk::Release<webkit_script_message_reply_unref>{});
    std::shared_ptr<JSCContext> js(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))),
                                   gtk::Release<g_object_unref>{});
    shell->handlers_.page_message(message, [held_reply, js](Result<json> result) {
      gtk::OwnedObject<JSCValue> answer(jsc_value_new_from_json(js.get(), dump(answer_json(result)).c_str()));
      webkit_script_message_reply_return_value(held_reply.get(), answer.get());
    });
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      log_line("torvane: refused to open a window");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;  // a response: WebKit's own choice
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    switch (classify_navigation(uri ? uri : "", static_cast<GtkShell*>(self)->start_url())) {
      case Navigation::load:
        webkit_policy_decision_use(decision);
        break;
      case Navigation::download:
        webkit_policy_decision_download(decision);
        break;
      case Navigation::refuse:
        log_line(std::string("torvane: refused to navigate to ") + (uri ? uri : "(no address)"));
        webkit_policy_decision_ignore(decision);
        break;
    }
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_STARTED) static_cast<GtkShell*>(self)->handlers_.page_loading();
    if (event == WEBKIT_LOAD_COMMITTED) timing::mark("page committed");
    if (event == WEBKIT_LOAD_FINISHED) timing::mark("page loaded");
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
    log_line(std::string("torvane: cannot load ") + uri + ": " + error->message);
    return FALSE;
  }

  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    log_line(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "torvane: the web process exceeded its memory limit"
                                                                : "torvane: the web process ended unexpectedly");
    static_cast<GtkShell*>(self)->handlers_.page_process_ended();
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    gtk::Owned<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), "torvane");
    webkit_automation_session_set_application_info(session, info.get());
    // The one window is the session's browsing context.
    g_signal_connect(
        session, "create-web-view",
        G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) { return static_cast<GtkShell*>(self)->view_; }), self);
  }

  struct SignalWatch {
    int signal;
    GtkShell* shell;
  };

  const AppContext* context_ = nullptr;
  Handlers handlers_;
  std::array<SignalWatch, 3> signal_watches_{{{SIGTERM, nullptr}, {SIGINT, nullptr}, {SIGHUP, nullptr}}};
  std::string bridge_token_;
  std::string bridge_script_;
  gtk::OwnedObject<GtkApplication> app_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace

std::unique_ptr<Shell> create_shell() { return std::make_unique<GtkShell>(); }

}  // namespace torvane::shell
