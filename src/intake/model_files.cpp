#include "intake/model_files.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "platform/unicode.hpp"

namespace torvane {

namespace {

constexpr std::array<std::string_view, 5> kPictureEndings{".png", ".jpg", ".jpeg", ".webp", ".gif"};
constexpr std::array<std::string_view, 4> kOtherDataEndings{".mtn", ".wav", ".mp3", ".ogg"};

bool ends_with_any(std::string_view name, const auto& endings) {
  return std::any_of(endings.begin(), endings.end(), [&](std::string_view ending) { return name.ends_with(ending); });
}

bool holds(std::string_view name, std::string_view part) { return name.find(part) != std::string_view::npos; }

}  // namespace

bool opens_a_scene(std::string_view name) {
  const std::optional<std::string> lower = to_lower_utf8(name);
  return lower &&
         (holds(*lower, ".skel") || holds(*lower, ".atlas") || holds(*lower, ".moc") || lower->ends_with(".json"));
}

std::optional<ModelFileKind> model_file_kind(std::string_view name) {
  const std::optional<std::string> lower = to_lower_utf8(name);
  if (!lower) return std::nullopt;
  if (ends_with_any(*lower, kPictureEndings)) return ModelFileKind::picture;
  if (holds(*lower, ".skel") || holds(*lower, ".atlas") || holds(*lower, ".moc") || holds(*lower, ".json") ||
      ends_with_any(*lower, kOtherDataEndings))
    return ModelFileKind::data;
  return std::nullopt;
}

}  // namespace torvane
