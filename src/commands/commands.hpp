#pragma once
// The command boundary: the page calls a command by name with one argument
// object and gets one JSON result or one error back.
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/event_sink.hpp"
#include "commands/page_recovery.hpp"
#include "commands/remembered_paths.hpp"
#include "commands/reply.hpp"
#include "intake/app_state.hpp"
#include "platform/worker_pool.hpp"

namespace torvane {

// One required key of a command's argument object and the JSON type its value must have.
struct Param {
  // `strings`: an array of strings; `string_lists`: an array of such arrays.
  enum class Type { string, integer, boolean, strings, string_lists };
  Param(const char* key, Type type = Type::string) : key(key), type(type) {}
  std::string key;
  Type type;
};

// The decoded arguments of one call, by the keys the command declared. The
// dispatcher has checked each one's presence and type; asking for a key the
// command did not declare, or as another type, is a programming error and
// throws std::logic_error.
class Arguments {
 public:
  using Strings = std::vector<std::string>;
  using Value = std::variant<std::string, std::int64_t, bool, Strings, std::vector<Strings>>;
  explicit Arguments(std::map<std::string, Value, std::less<>> values) : values_(std::move(values)) {}
  const std::string& string(std::string_view key) const { return get<std::string>(key); }
  std::int64_t integer(std::string_view key) const { return get<std::int64_t>(key); }
  bool boolean(std::string_view key) const { return get<bool>(key); }
  const Strings& strings(std::string_view key) const { return get<Strings>(key); }
  const std::vector<Strings>& string_lists(std::string_view key) const { return get<std::vector<Strings>>(key); }
  // Arguments are read by key only; an index would be taken for a null key.
  void string(std::size_t) const = delete;
  void integer(std::size_t) const = delete;
  void boolean(std::size_t) const = delete;
  void strings(std::size_t) const = delete;
  void string_lists(std::size_t) const = delete;

 private:
  template <typename T>
  const T& get(std::string_view key) const {
    auto value = values_.find(key);
    if (value == values_.end() || !std::holds_alternative<T>(value->second))
      throw std::logic_error("argument " + std::string(key) + " read other than it was declared");
    return std::get<T>(value->second);
  }

  std::map<std::string, Value, std::less<>> values_;
};

class CommandDispatcher {
 public:
  using Handler = std::function<void(const Arguments& args, Reply reply)>;

  void add(std::string name, std::vector<Param> params, Handler handler);

  // An unknown command, a missing argument or one of the wrong type is refused
  // as invalid, with the dispatcher's own message, before any command body runs.
  void dispatch(const std::string& name, const nlohmann::json& args, Reply reply) const;

 private:
  struct Command {
    std::vector<Param> params;
    Handler handler;
  };
  std::unordered_map<std::string, Command> commands_;
};

// Runs `work`, which touches the disk, as a detached task on `workers` and answers with its
// result on the main loop (`to_main`), where replies must be made.
void answer_from_workers(WorkerPool& workers, const std::function<void(std::function<void()>)>& to_main, Reply reply,
                         std::function<Result<nlohmann::json>()> work);

struct CommandServices {
  EventSink& events;  // thread-safe
  AppState& state;
  RememberedPaths& remembered;
  PageRecovery& recovery;
  WorkerPool& workers;
  // Runs a closure on the main loop, where replies must be made.
  std::function<void(std::function<void()>)> to_main;
};

// The program's commands. Every one that touches the disk runs as a detached
// task on the worker pool and answers on the main loop, and reads only inside
// the granted roots (see FileRoots) or what the user offered: `get_subdir_files`
// lists a folder inside them; `handle_dropped_path` opens a path the user
// offered, each path it opens with scenes in it joins the recent paths, and the
// page hears the new list as the event "recent", and its map is kept for the
// page to show again after its process ended; `find_live2d_description` reads
// inside them. `forget_recent {path}` takes a path off the recent list;
// `set_background {path}` remembers the picture the user chose in this run's
// dialog ("" forgets it). `cancel_extraction` stops the extractions under way,
// whose calls then end with Error::cancelled().
void register_commands(CommandDispatcher& dispatcher, CommandServices services);

}  // namespace torvane
