#include "commands/commands.hpp"

#include <cstdint>
#include <memory>
#include <optional>

#include "intake/intake.hpp"
#include "intake/live2d_description.hpp"
#include "intake/scan.hpp"

namespace torvane {

namespace {

std::optional<Arguments::Strings> decode_strings(const nlohmann::json& json) {
  if (!json.is_array()) return std::nullopt;
  Arguments::Strings strings;
  for (const auto& item : json) {
    if (!item.is_string()) return std::nullopt;
    strings.push_back(item.get<std::string>());
  }
  return strings;
}

// The value of `json` as a parameter of `type`; nothing when it is not of that type.
std::optional<Arguments::Value> decode(const nlohmann::json& json, Param::Type type) {
  switch (type) {
    case Param::Type::string:
      if (json.is_string()) return json.get<std::string>();
      break;
    case Param::Type::integer:
      if (json.is_number_integer() && !(json.is_number_unsigned() && json.get<std::uint64_t>() > INT64_MAX))
        return json.get<std::int64_t>();
      break;
    case Param::Type::boolean:
      if (json.is_boolean()) return json.get<bool>();
      break;
    case Param::Type::strings:
      if (auto strings = decode_strings(json)) return std::move(*strings);
      break;
    case Param::Type::string_lists: {
      if (!json.is_array()) break;
      std::vector<Arguments::Strings> lists;
      for (const auto& item : json) {
        auto strings = decode_strings(item);
        if (!strings) return std::nullopt;
        lists.push_back(std::move(*strings));
      }
      return lists;
    }
  }
  return std::nullopt;
}

const char* type_words(Param::Type type) {
  switch (type) {
    case Param::Type::string:
      return "a string";
    case Param::Type::integer:
      return "a whole number";
    case Param::Type::boolean:
      return "true or false";
    case Param::Type::strings:
      return "a list of strings";
    case Param::Type::string_lists:
      return "a list of lists of strings";
  }
  return "";
}

Result<nlohmann::json> to_json_result(const Result<DirFiles>& result) {
  if (!result) return result.failure();
  return to_json(result.value());
}

}  // namespace

void answer_from_workers(WorkerPool& workers, const std::function<void(std::function<void()>)>& to_main, Reply reply,
                         std::function<Result<nlohmann::json>()> work) {
  workers.submit([to_main, reply = std::move(reply), work = std::move(work)]() mutable {
    to_main([reply = std::move(reply), result = work()]() mutable { reply(std::move(result)); });
  });
}

void CommandDispatcher::add(std::string name, std::vector<Param> params, Handler handler) {
  commands_[std::move(name)] = {std::move(params), std::move(handler)};
}

void CommandDispatcher::dispatch(const std::string& name, const nlohmann::json& args, Reply reply) const {
  auto command = commands_.find(name);
  if (command == commands_.end()) return reply(Error{"unknown command " + name, ErrorKind::invalid});
  if (!args.is_object())
    return reply(Error{"command " + name + ": the arguments must be an object", ErrorKind::invalid});
  std::map<std::string, Arguments::Value, std::less<>> values;
  for (const auto& param : command->second.params) {
    auto value = args.find(param.key);
    if (value == args.end())
      return reply(Error{"command " + name + ": missing argument " + param.key, ErrorKind::invalid});
    auto decoded = decode(*value, param.type);
    if (!decoded)
      return reply(Error{"command " + name + ": argument " + param.key + " must be " + type_words(param.type),
                         ErrorKind::invalid});
    values.emplace(param.key, std::move(*decoded));
  }
  command->second.handler(Arguments(std::move(values)), std::move(reply));
}

void register_commands(CommandDispatcher& dispatcher, CommandServices services) {
  dispatcher.add("cancel_extraction", {}, [state = &services.state](const auto&, Reply reply) {
    state->cancel_extractions();
    reply(nlohmann::json());
  });

  auto shared = std::make_shared<CommandServices>(services);
  auto on_workers = [shared](Reply reply, std::function<Result<nlohmann::json>()> work) {
    torvane::answer_from_workers(shared->workers, shared->to_main, std::move(reply), std::move(work));
  };

  // Lists only what the page may read already: a folder inside the granted roots.
  dispatcher.add("get_subdir_files", {"folderPath"}, [shared, on_workers](const auto& args, Reply reply) {
    on_workers(std::move(reply), [shared, path = args.string("folderPath")]() -> Result<nlohmann::json> {
      if (!shared->state.roots().holds(path))
        return Error{"Not inside the folders opened: " + path, ErrorKind::refused};
      return to_json_result(get_subdir_files(path, shared->events));
    });
  });

  // The page names the path, but only the user can have chosen it: otherwise the page
  // could open any folder and so read everything in it.
  dispatcher.add("handle_dropped_path", {"path"}, [shared, on_workers](const auto& args, Reply reply) {
    const std::string& path = args.string("path");
    if (!shared->state.roots().offered(path))
      return reply(Error{"Not a path the user opened: " + path, ErrorKind::refused});
    on_workers(std::move(reply), [shared, path] {
      auto result = to_json_result(handle_dropped_path(path, shared->events, shared->state));
      if (result && !result.value().empty()) {
        shared->recovery.opened(path, result.value());
        shared->remembered.add_recent(path);
        shared->events.emit("recent", shared->remembered.recent_listing());
      }
      return result;
    });
  });

  // Only a path of the list, which is written anew.
  dispatcher.add("forget_recent", {"path"}, [shared, on_workers](const auto& args, Reply reply) {
    on_workers(std::move(reply), [shared, path = args.string("path")] {
      shared->remembered.forget_recent(path);
      shared->events.emit("recent", shared->remembered.recent_listing());
      return Result<nlohmann::json>(nlohmann::json(nullptr));
    });
  });

  // Only a picture the user chose: the next run lets the page read it again.
  dispatcher.add("set_background", {"path"}, [shared, on_workers](const auto& args, Reply reply) {
    on_workers(std::move(reply), [shared, path = args.string("path")]() -> Result<nlohmann::json> {
      if (!path.empty() && !shared->state.roots().granted_file(path))
        return Error{"Not a picture the user chose: " + path, ErrorKind::refused};
      shared->remembered.set_background(path);
      return nlohmann::json(nullptr);
    });
  });

  // Reads only inside the roots the page may read.
  dispatcher.add("find_live2d_description", {"moc", "directory"}, [shared, on_workers](const auto& args, Reply reply) {
    on_workers(std::move(reply), [shared, moc = args.string("moc"), directory = args.string("directory")] {
      auto found = find_live2d_description(shared->state.roots(), moc, directory);
      return found ? Result<nlohmann::json>(found.value()) : found.failure();
    });
  });
}

}  // namespace torvane
