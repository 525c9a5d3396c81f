#pragma once
// Finding the description of a Live2D model: the JSON file that names its moc,
// textures and motions. Models are kept with their descriptions under many
// names and in other folders than the moc, and only a description's content
// says which moc it describes, so this reads files, unlike the scan: at most
// kMaxDescriptionReads of them, each of at most kMaxDescriptionBytes, every one
// through the page's file roots.
#include <cstddef>
#include <optional>
#include <string>

#include "intake/file_roots.hpp"
#include "platform/result.hpp"

namespace torvane {

inline constexpr std::size_t kMaxDescriptionReads = 256;
inline constexpr std::size_t kMaxDescriptionBytes = 1 << 20;

// The moc that the text of a description names (FileReferences.Moc of Cubism
// 3+, else model of Cubism 2), as written; nothing for other text.
std::optional<std::string> described_moc(const std::string& text);

// The path of the description of the moc at `moc_path`, a scene of the
// directory `directory` (its key in the scene map). The kind comes from the
// moc's name (".moc3" is Cubism 3+, ".moc" Cubism 2). The first step that
// finds one wins:
//   1. beside the moc, by name: stem.model3.json (Cubism 3+); stem.json, then
//      stem.model.json (Cubism 2), where stem is the moc's name before its extension;
//   2. in the moc's folder, then each folder above it as far as the granted
//      roots reach (up to the folder the user opened, not only the scene's
//      directory: a widget package opened at assets/ keeps its moc in moc/):
//      a *.model3.json (Cubism 3+) or *.json (Cubism 2) whose moc (FileReferences.Moc,
//      or model), taken relative to the description's folder, is the moc itself.
//      Within a folder *.model.json comes first, then model.json, then
//      index.json, then the others in byte order.
// The moc, and every folder and file read, must lie inside a granted root. On
// failure the message lists every path tried and why it was passed over.
Result<std::string> find_live2d_description(const FileRoots& roots, const std::string& moc_path,
                                            const std::string& directory);

}  // namespace torvane
