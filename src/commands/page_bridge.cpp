#include "commands/page_bridge.hpp"

#include "platform/timing.hpp"

namespace torvane {

namespace {

using nlohmann::json;

Result<shell::DialogOptions> decode_dialog_options(const json& options) {
  const Error invalid{"openDialog: options must be {directory: boolean, filters: [{name, extensions}]}",
                      ErrorKind::invalid};
  if (!options.is_object()) return invalid;
  shell::DialogOptions decoded;
  if (auto directory = options.find("directory"); directory != options.end()) {
    if (!directory->is_boolean()) return invalid;
    decoded.directory = directory->get<bool>();
  }
  if (auto filters = options.find("filters"); filters != options.end()) {
    if (!filters->is_array()) return invalid;
    for (const auto& filter : *filters) {
      if (!filter.is_object() || !filter.contains("name") || !filter["name"].is_string() ||
          !filter.contains("extensions") || !filter["extensions"].is_array())
        return invalid;
      shell::FileFilter decoded_filter{filter["name"].get<std::string>(), {}};
      for (const auto& extension : filter["extensions"]) {
        if (!extension.is_string()) return invalid;
        decoded_filter.extensions.push_back(extension.get<std::string>());
      }
      decoded.filters.push_back(std::move(decoded_filter));
    }
  }
  return decoded;
}

bool is_positive_int(const json& message, const char* key) {
  auto value = message.find(key);
  return value != message.end() && value->is_number_integer() && value->get<long long>() > 0 &&
         value->get<long long>() <= 100000;
}

}  // namespace

PageBridge::PageBridge(shell::Shell& shell, const CommandDispatcher& commands, PageEvents& events, FileRoots& roots,
                       const RememberedPaths& remembered, PageRecovery& recovery, const SavedFiles& saved,
                       std::function<void(const std::string&)> log) {
  operations_["invoke"] = [&commands](const json& message, Reply reply) {
    auto command = message.find("command");
    if (command == message.end() || !command->is_string())
      return reply(Error{"invoke: the command name must be a string", ErrorKind::invalid});
    commands.dispatch(command->get<std::string>(), message.value("args", json::object()), std::move(reply));
  };
  operations_["ready"] = [&events, &roots, &remembered, &recovery](const json&, Reply reply) {
    const bool opening = events.page_ready();
    // The picture is offered only where the page may read it: it still exists and was granted at start.
    const std::optional<std::string> picture = remembered.background();
    const bool readable = picture && roots.granted_file(*picture);
    reply(json{{"opening", opening},
               {"recent", remembered.recent_listing()},
               {"background", readable ? json(*picture) : json(nullptr)},
               {"restart", recovery.take_restart()}});
  };
  operations_["showing"] = [&recovery](const json& message, Reply reply) {
    const auto text = [&message](const char* key) {
      auto value = message.find(key);
      return value != message.end() && value->is_string() ? value->get<std::string>() : std::optional<std::string>();
    };
    const auto path = text("path"), dir = text("dir"), scene = text("scene");
    if (!path || !dir || !scene)
      return reply(Error{"showing: path, dir and scene must be strings", ErrorKind::invalid});
    const Status noted = recovery.showing(*path, *dir, *scene);
    reply(noted ? Result<json>(json(nullptr)) : Result<json>(noted.failure()));
  };
  operations_["log"] = [log = std::move(log)](const json& message, Reply reply) {
    auto text = message.find("message");
    log(text != message.end() && text->is_string() ? text->get<std::string>() : message.dump());
    reply(json(nullptr));
  };
  // A moment the page measured, in milliseconds since the Unix epoch.
  operations_["mark"] = [](const json& message, Reply reply) {
    auto name = message.find("name");
    auto at = message.find("at");
    if (name == message.end() || !name->is_string() || at == message.end() || !at->is_number())
      return reply(Error{"mark: needs a name and the time it was taken", ErrorKind::invalid});
    timing::mark_at(name->get<std::string>(), at->get<double>());
    reply(json(nullptr));
  };
  operations_["open_dialog"] = [&shell, &roots](const json& message, Reply reply) {
    auto options = decode_dialog_options(message.value("options", json::object()));
    if (!options) return reply(options.failure());
    bool directory = options.value().directory;
    shell.open_dialog(options.value(), [&roots, directory, reply = std::move(reply)](std::optional<std::string> path) {
      if (!path) return reply(json(nullptr));
      roots.offer(*path);
      if (!directory) roots.grant_file(*path);
      reply(json(*path));
    });
  };
  operations_["show_in_folder"] = [&shell, &saved](const json& message, Reply reply) {
    auto path = message.find("path");
    if (path == message.end() || !path->is_string())
      return reply(Error{"showInFolder: the path must be a string", ErrorKind::invalid});
    if (!saved.contains(path->get<std::string>()))
      return reply(Error{"Not a file this program saved: " + path->get<std::string>(), ErrorKind::refused});
    shell.show_in_folder(path->get<std::string>(), [reply = std::move(reply)](Status shown) {
      reply(shown ? Result<json>(json(nullptr)) : Result<json>(shown.failure()));
    });
  };
  operations_["inner_size"] = [&shell](const json&, Reply reply) {
    auto size = shell.inner_size();
    reply(json{{"width", size.width}, {"height", size.height}});
  };
  operations_["set_inner_size"] = [&shell](const json& message, Reply reply) {
    if (!is_positive_int(message, "width") || !is_positive_int(message, "height"))
      return reply(
          Error{"setInnerSize: width and height must be positive whole numbers of pixels", ErrorKind::invalid});
    shell.set_inner_size({message["width"].get<int>(), message["height"].get<int>()},
                         [reply = std::move(reply)] { reply(json(nullptr)); });
  };
}

void PageBridge::handle(const nlohmann::json& message, Reply reply) {
  if (!message.is_object() || !message.contains("op") || !message["op"].is_string())
    return reply(Error{"malformed shell request", ErrorKind::invalid});
  auto operation = operations_.find(message["op"].get<std::string>());
  if (operation == operations_.end())
    return reply(Error{"shell operation not permitted: " + message["op"].get<std::string>(), ErrorKind::refused});
  operation->second(message, std::move(reply));
}

}  // namespace torvane
