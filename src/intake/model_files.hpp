#pragma once
// The files a model can use, by name: all the page may read inside the folders opened.
#include <optional>
#include <string_view>

namespace torvane {

enum class ModelFileKind { picture, data };

// The kind of the file named `name` (a last path component, any case):
// pictures (PNG, JPEG, WebP and GIF, which the background may be), and data:
// Spine skeletons and atlases and Live2D mocs by a name holding ".skel",
// ".atlas" or ".moc", as the scan takes them (hero.skel.bytes, hero.atlas.txt),
// JSON (Live2D descriptions, motions, expressions, physics, pose, display info,
// user data; Spine skeletons), Cubism 2 motions (.mtn) and the sounds motions
// name (.wav, .mp3, .ogg). Nothing for any other name.
std::optional<ModelFileKind> model_file_kind(std::string_view name);

// Whether the file named `name` opens its folder with its scene on show: a
// skeleton, an atlas, a moc or a description.
bool opens_a_scene(std::string_view name);

}  // namespace torvane
