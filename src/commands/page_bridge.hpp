#pragma once
// Answers the page-side script's requests. Its table of operations is the
// page's whole permission set: command calls, the ready signal, the scene on
// show, the diagnostic log, the file-open dialog, the window's inner size and
// showing a saved file in the file manager. Anything else is refused.
// The dialog's answer is the user's choice: it is offered to the intake, and a
// chosen file (a background picture) becomes readable by the page, that file alone.
// The ready signal answers what the page starts with: whether a path is on its
// way, the recent paths and the background picture remembered, and, after the
// page's process ended, what it showed then (see PageRecovery): the page tells
// each scene it chooses.
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/commands.hpp"
#include "commands/page_events.hpp"
#include "commands/page_recovery.hpp"
#include "commands/remembered_paths.hpp"
#include "commands/reply.hpp"
#include "commands/saved_files.hpp"
#include "intake/file_roots.hpp"
#include "shell/shell.hpp"

namespace torvane {

class PageBridge {
 public:
  // `log` writes one line of the diagnostic log.
  PageBridge(shell::Shell& shell, const CommandDispatcher& commands, PageEvents& events, FileRoots& roots,
             const RememberedPaths& remembered, PageRecovery& recovery, const SavedFiles& saved,
             std::function<void(const std::string&)> log);

  // `message` is {"op": name, ...the operation's fields}.
  void handle(const nlohmann::json& message, Reply reply);

 private:
  using Operation = std::function<void(const nlohmann::json& message, Reply reply)>;
  std::map<std::string, Operation> operations_;
};

}  // namespace torvane
