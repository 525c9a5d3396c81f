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
                  {"sound", Type::integer},
                  "name",
                  "quality"},
                 [&exports](const Arguments& args, Reply reply) {
                   auto format = parse_format(args.string("format"));
                   if (!format) return reply(format.failure());
                   auto settings = check_settings(format.value(), args.integer("width"), args.integer("height"),
                                                  args.integer("fps"), args.boolean("alpha"));
                   if (!settings) return reply(settings.failure());
                   if (auto sound = check_sound(format.value(), args.integer("sound")); !sound)
                     return reply(sound.failure());
                   settings.value().sound_channels = static_cast<int>(args.integer("sound"));
                   auto quality = parse_quality(args.string("quality"));
                   if (!quality) return reply(quality.failure());
                   settings.value().quality = quality.value();
                   auto id = exports.start(settings.value(), args.string("name"));
                   if (!id) return reply(id.failure());
                   reply(nlohmann::json{{"id", id.value()}});
                 });
  dispatcher.add("export_finish", {{"id", Type::integer}}, [&exports](const Arguments& args, Reply reply) {
    exports.finish(args.integer("id"), std::move(reply));
  });
  dispatcher.add("export_cancel", {{"id", Type::integer}}, [&exports](const Arguments& args, Reply reply) {
    exports.cancel(args.integer("id"), std::move(reply));
  });
}

}  // namespace torvane::exports
