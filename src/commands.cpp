#include "commands.hpp"

#include <memory>

#include "intake.hpp"
#include "scan.hpp"

namespace torvane {

void CommandDispatcher::add(std::string name, std::vector<std::string> string_params, Handler handler) {
  commands_[std::move(name)] = {std::move(string_params), std::move(handler)};
}

void CommandDispatcher::dispatch(const std::string& name, const nlohmann::json& args, Reply reply) const {
  auto command = commands_.find(name);
  if (command == commands_.end()) return reply(Error{"unknown command " + name});
  if (!args.is_object()) return reply(Error{"command " + name + ": the arguments must be an object"});
  std::vector<std::string> values;
  for (const auto& key : command->second.string_params) {
    auto value = args.find(key);
    if (value == args.end()) return reply(Error{"command " + name + ": missing argument " + key});
    if (!value->is_string()) return reply(Error{"command " + name + ": argument " + key + " must be a string"});
    values.push_back(value->get<std::string>());
  }
  command->second.handler(values, std::move(reply));
}

namespace {

Result<nlohmann::json> to_json_result(const Result<DirFiles>& result) {
  if (!result) return Error{result.error()};
  return to_json(result.value());
}

}  // namespace

void register_commands(CommandDispatcher& dispatcher, CommandServices services) {
  dispatcher.add("get_subdir_files", {"folderPath"}, [events = &services.events](const auto& args, Reply reply) {
    reply(to_json_result(get_subdir_files(args[0], *events)));
  });

  dispatcher.add("cancel_extraction", {}, [state = &services.state](const auto&, Reply reply) {
    state->cancel_extractions();
    reply(nlohmann::json());
  });

  auto shared = std::make_shared<CommandServices>(services);
  dispatcher.add("handle_dropped_path", {"path"}, [shared](const auto& args, Reply reply) {
    shared->workers.submit([shared, path = args[0], reply = std::move(reply)]() mutable {
      auto result = to_json_result(handle_dropped_path(path, shared->events, shared->state));
      shared->to_main([reply = std::move(reply), result = std::move(result)]() mutable { reply(std::move(result)); });
    });
  });
}

}  // namespace torvane
