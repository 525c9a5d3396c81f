#include "export/exports.hpp"

namespace torvane::exports {

void register_export_commands(CommandDispatcher& dispatcher, Exports& exports) {
  using Type = Param::Type;
  dispatcher.add("export_start",
                 {"format",
                  {"width", Type::integer},
                  {"height", Type::integer},
                  {"fps", Type::integer},
                  {"alpha", Type::boolean},
                  "name",
                  "quality"},
                 [&exports](const Arguments& args, Reply reply) {
                   auto format = parse_format(args.string(0));
                   if (!format) return reply(Error{format.error()});
                   auto settings = check_settings(format.value(), args.integer(1), args.integer(2), args.integer(3),
                                                  args.boolean(4));
                   if (!settings) return reply(Error{settings.error()});
                   auto quality = parse_quality(args.string(6));
                   if (!quality) return reply(Error{quality.error()});
                   settings.value().quality = quality.value();
                   auto id = exports.start(settings.value(), args.string(5));
                   if (!id) return reply(Error{id.error()});
                   reply(nlohmann::json{{"id", id.value()}});
                 });
  dispatcher.add("export_finish", {{"id", Type::integer}},
                 [&exports](const Arguments& args, Reply reply) { exports.finish(args.integer(0), std::move(reply)); });
  dispatcher.add("export_cancel", {{"id", Type::integer}},
                 [&exports](const Arguments& args, Reply reply) { exports.cancel(args.integer(0), std::move(reply)); });
}

}  // namespace torvane::exports
