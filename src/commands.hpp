#pragma once
// The command boundary: the page calls a command by name with one argument
// object and gets one JSON result or one text message back.
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_state.hpp"
#include "event_sink.hpp"
#include "reply.hpp"
#include "worker_pool.hpp"

namespace torvane {

class CommandDispatcher {
 public:
  // Receives the decoded arguments in the order the command declared them.
  using Handler = std::function<void(const std::vector<std::string>& args, Reply reply)>;

  // `string_params`: the required keys of the argument object, each a string.
  void add(std::string name, std::vector<std::string> string_params, Handler handler);

  // An unknown command, a missing argument or one of the wrong type is refused
  // with the dispatcher's own message before any command body runs.
  void dispatch(const std::string& name, const nlohmann::json& args, Reply reply) const;

 private:
  struct Command {
    std::vector<std::string> string_params;
    Handler handler;
  };
  std::unordered_map<std::string, Command> commands_;
};

struct CommandServices {
  EventSink& events;  // thread-safe
  AppState& state;
  WorkerPool& workers;
  // Runs a closure on the main loop, where replies must be made.
  std::function<void(std::function<void()>)> to_main;
};

// The program's commands: `get_subdir_files` runs inside the dispatch,
// `handle_dropped_path` as a detached task on the worker pool, and
// `cancel_extraction` stops the extractions under way, whose calls then end
// with "Cancelled".
void register_commands(CommandDispatcher& dispatcher, CommandServices services);

}  // namespace torvane
