#pragma once
// The platform shell behind one small face: a window with a web view, its
// event loop, and the few facilities the page may use. One implementation per
// platform (shell/gtk/ for Linux); nothing else sees a toolkit header.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "commands/reply.hpp"
#include "intake/file_roots.hpp"
#include "platform/result.hpp"

namespace torvane::shell {

// Physical pixels.
struct Size {
  int width = 0;
  int height = 0;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

// Single selection always: a folder, or a file matching one of the filters.
struct DialogOptions {
  bool directory = false;
  std::vector<FileFilter> filters;
};

// A POST of the page to app://localhost/@export/<target>. `accepts` hears the
// length the request declares before any of its body is read, and may refuse
// it; `deliver` then gets the body, read off the main loop. A JSON answer makes
// a 200 response of it; an error, a 400 response with the error as JSON,
// {kind, message}.
struct ExportPost {
  std::function<Status(const std::string& target, std::size_t length)> accepts;
  std::function<void(std::string target, std::vector<std::uint8_t> body, Reply reply)> deliver;
};

// What the shell reports to the application; all called on the main loop.
struct Handlers {
  // A request of the page-side script; answer through `reply`, now or later.
  // The script receives the answer as answer_json() makes it.
  std::function<void(const nlohmann::json& message, Reply reply)> page_message;
  // The top frame started loading a new document.
  std::function<void()> page_loading;
  // The local paths of one drop on the window.
  std::function<void(std::vector<std::string> paths)> file_drop;
  // The page asks for the local file at the absolute `path`; `done` takes what it may have of
  // it, later, on the main loop.
  std::function<void(const std::string& path, std::function<void(LocalFileAccess)> done)> open_local_file;
  // The window was asked to close (SIGTERM, SIGINT and SIGHUP ask too,
  // unless `signalled` is set); it closes after this returns.
  std::function<void()> close_request;
  // SIGTERM, SIGINT or SIGHUP came, by its number: when set, it decides what they do.
  std::function<void(int signal)> signalled;
  // A POST of the page under /@export/.
  ExportPost export_post;
  // A download of the page (a snapshot, a recording) was saved at `path`, or
  // failed: the file's name, as far as it was known, and the reason.
  std::function<void(std::string path)> download_saved;
  std::function<void(std::string file, std::string reason)> download_failed;
  // The web view's process ended unexpectedly, and the page with it: the
  // window keeps its last frame until reload_page() or replace_page().
  std::function<void()> page_process_ended;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Opens the window from the context and runs the event loop until the
  // window has closed. An error is the shell's own failure text.
  virtual Status run(const AppContext& context, Handlers handlers) = 0;

  // From any thread: runs `task` on the main loop (at once when called there).
  virtual void dispatch(std::function<void()> task) = 0;

  // From any thread, running or not: the user's download folder (else the
  // home folder), and this program's folders among the user's caches and
  // among the user's configuration.
  virtual std::filesystem::path download_folder() const = 0;
  virtual std::filesystem::path cache_folder() const = 0;
  virtual std::filesystem::path config_folder() const = 0;

  // The rest on the main loop only, while running.
  // Hands one message to the page-side script.
  virtual void post_to_page(const nlohmann::json& message) = 0;
  virtual Size inner_size() const = 0;
  // `done` runs once the window has the new inner size (or the system refused it).
  virtual void set_inner_size(Size size, std::function<void()> done) = 0;
  // `done` receives the chosen path, or nothing when the user cancelled.
  virtual void open_dialog(const DialogOptions& options, std::function<void(std::optional<std::string>)> done) = 0;
  // Asks the desktop to show `path` in its folder in the file manager; `done`
  // receives the desktop's refusal, if any.
  virtual void show_in_folder(const std::filesystem::path& path, std::function<void(Status)> done) = 0;
  // Loads the page anew, as at start.
  virtual void reload_page() = 0;
  // Shows `text` in the window in place of the page, which is not loaded again.
  virtual void replace_page(const std::string& text) = 0;
  // Closes the window as its close button would, which ends run().
  virtual void close() = 0;
};

// The platform's shell.
std::unique_ptr<Shell> create_shell();

}  // namespace torvane::shell
