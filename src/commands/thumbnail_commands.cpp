#include "commands/thumbnail_commands.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace torvane {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Far more than a model has files or a library shows at once, far less than would tie up a worker.
constexpr std::size_t kMostScenes = 20000;
constexpr std::size_t kMostFiles = 64;
// A thumbnail's PNG, as text, and what its tile says of the scene.
constexpr std::size_t kMostPictureBytes = std::size_t{4} << 20;
constexpr std::size_t kMostFormatBytes = 256;
constexpr std::string_view kPngData = "data:image/png;base64,";

// A scene's file the page may name: inside the folders opened, or, when it does not exist
// (a Live2D description tried beside its moc), in a folder inside them under a name not hidden.
bool may_name(const FileRoots& roots, const std::string& file) {
  const fs::path path(file);
  if (!path.is_absolute()) return false;
  std::error_code error;
  if (fs::symlink_status(path, error).type() != fs::file_type::not_found) return roots.holds(path);
  return !path.filename().string().starts_with('.') && roots.holds(path.parent_path());
}

std::optional<Error> refusal(const FileRoots& roots, const std::vector<Arguments::Strings>& scenes) {
  if (scenes.size() > kMostScenes)
    return Error{"More than " + std::to_string(kMostScenes) + " scenes at once", ErrorKind::invalid};
  for (const auto& files : scenes) {
    if (files.size() > kMostFiles)
      return Error{"More than " + std::to_string(kMostFiles) + " files in a scene", ErrorKind::invalid};
    for (const auto& file : files)
      if (!may_name(roots, file)) return Error{"Not inside the folders opened: " + file, ErrorKind::refused};
  }
  return std::nullopt;
}

bool is_base64(std::string_view text) {
  return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") ==
         std::string_view::npos;
}

std::optional<Error> bad_thumbnail(const Thumbnail& thumbnail) {
  const std::string_view picture = thumbnail.picture;
  if (picture.size() > kMostPictureBytes)
    return Error{"The thumbnail is larger than a thumbnail can be", ErrorKind::invalid};
  if (!picture.starts_with(kPngData) || !is_base64(picture.substr(kPngData.size())))
    return Error{"The thumbnail is no PNG picture as a data: URL", ErrorKind::invalid};
  if (thumbnail.format.size() > kMostFormatBytes)
    return Error{"The thumbnail's format is too long", ErrorKind::invalid};
  return std::nullopt;
}

}  // namespace

void register_thumbnail_commands(CommandDispatcher& dispatcher, ThumbnailServices services) {
  using Type = Param::Type;
  auto shared = std::make_shared<ThumbnailServices>(services);
  // Checked on the worker too: resolving the paths touches the disk.
  auto each_scene = [shared](Reply reply, std::vector<Arguments::Strings> scenes,
                             std::function<json(const std::string& identity)> answer) {
    answer_from_workers(shared->workers, shared->to_main, std::move(reply),
                        [shared, scenes = std::move(scenes), answer = std::move(answer)]() -> Result<json> {
                          if (auto refused = refusal(shared->roots, scenes)) return *refused;
                          json answers = json::array();
                          for (const auto& files : scenes) answers.push_back(answer(ThumbnailCache::identity(files)));
                          return answers;
                        });
  };

  dispatcher.add("thumbnails_cached", {{"scenes", Type::string_lists}},
                 [shared, each_scene](const Arguments& args, Reply reply) {
                   each_scene(std::move(reply), args.string_lists("scenes"),
                              [shared](const std::string& identity) { return json(shared->cache.contains(identity)); });
                 });

  dispatcher.add("read_thumbnails", {{"scenes", Type::string_lists}},
                 [shared, each_scene](const Arguments& args, Reply reply) {
                   each_scene(std::move(reply), args.string_lists("scenes"), [shared](const std::string& identity) {
                     auto thumbnail = shared->cache.read(identity);
                     return thumbnail ? json{{"format", thumbnail->format}, {"picture", thumbnail->picture}} : json();
                   });
                 });

  dispatcher.add("save_thumbnail", {{"files", Type::strings}, "format", "picture"},
                 [shared](const Arguments& args, Reply reply) {
                   Thumbnail thumbnail{args.string("format"), args.string("picture")};
                   if (auto bad = bad_thumbnail(thumbnail)) return reply(*bad);
                   answer_from_workers(
                       shared->workers, shared->to_main, std::move(reply),
                       [shared, files = args.strings("files"), thumbnail = std::move(thumbnail)]() -> Result<json> {
                         if (auto refused = refusal(shared->roots, {files})) return *refused;
                         Status kept = shared->cache.write(ThumbnailCache::identity(files), thumbnail);
                         if (!kept) return kept.failure();
                         return json(nullptr);
                       });
                 });
}

}  // namespace torvane
