#include "intake/scene_grouping.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>

#include "platform/unicode.hpp"

namespace torvane {
namespace {

// Positions found in a lower-case name are carried back to the name itself
// (LowerCased::source_offset). Every split falls just before an ASCII "." or
// "_", which no other character lower-cases to, so base and extension keep
// their on-disk spelling exactly even when a letter before them changes its
// length (ẞtage.atlas gives the base ẞtage and the extension .atlas).

struct FileRecord {
  std::string_view name;
  LowerCased lower;
  std::string_view tail_after(std::size_t lower_offset) const { return name.substr(lower.source_offset(lower_offset)); }
  std::string_view head_before(std::size_t lower_offset) const {
    return name.substr(0, lower.source_offset(lower_offset));
  }
};

struct AtlasBase {
  std::string base;        // as on disk
  std::string lower_base;  // as it appears in the atlas file's lower-case name
  std::string extension;   // of the atlas listed last with this base
};

// Of each run of neighbours that `same` holds equal, keeps the last.
template <typename T, typename Same>
void keep_last_of_each_run(std::vector<T>& items, Same same) {
  auto kept = items.begin();
  for (auto item = items.begin(); item != items.end(); ++item) {
    const auto next = std::next(item);
    if (next != items.end() && same(*item, *next)) continue;
    if (kept != item) *kept = std::move(*item);
    ++kept;
  }
  items.erase(kept, items.end());
}

// The folder's file table: one record per lower-case name (the one listed
// last), ordered by lower-case name so that every question pass 2 asks is a
// prefix range found by binary search instead of a look through all files.
class FileTable {
 public:
  // `records` in listing order.
  explicit FileTable(const std::vector<FileRecord>& records) {
    index_.reserve(records.size());
    for (const FileRecord& record : records) index_.push_back(&record);
    std::sort(index_.begin(), index_.end(), [](const FileRecord* a, const FileRecord* b) {
      const int order = a->lower.text().compare(b->lower.text());
      return order != 0 ? order < 0 : a < b;  // equal names in listing order
    });
    keep_last_of_each_run(index_,
                          [](const FileRecord* a, const FileRecord* b) { return a->lower.text() == b->lower.text(); });
  }

  // The records whose lower-case names begin with `prefix`, in byte order.
  std::span<const FileRecord* const> with_prefix(std::string_view prefix) const {
    auto first = std::lower_bound(index_.begin(), index_.end(), prefix,
                                  [](const FileRecord* r, std::string_view p) { return r->lower.text() < p; });
    auto last = first;
    while (last != index_.end() && (*last)->lower.text().starts_with(prefix)) ++last;
    return {first, last};
  }

 private:
  std::vector<const FileRecord*> index_;
};

// A skeleton named after its atlas with a variant: hero-pro.skel beside
// hero.atlas, as editions of one model sharing an atlas are exported. The
// variant is a word without "." or "_bg", and is no atlas base of its own
// (hero-alt.skel belongs to hero-alt.atlas when there is one).
const FileRecord* variant_skeleton(const std::string& b, const FileTable& files,
                                   const std::vector<std::string_view>& lower_bases) {
  const FileRecord* first_json = nullptr;
  for (const FileRecord* record : files.with_prefix(b + "-")) {
    const std::string_view name = record->lower.text();
    const std::size_t dot = name.find('.', b.size() + 1);
    if (dot == std::string_view::npos || dot == b.size() + 1) continue;
    const std::string_view base = name.substr(0, dot);
    if (base.find("_bg") != std::string_view::npos) continue;
    if (std::binary_search(lower_bases.begin(), lower_bases.end(), base)) continue;
    // In byte order: the first .skel wins, else the first .json.
    const std::string_view extension = name.substr(dot);
    if (extension.starts_with(".skel")) return record;
    if (first_json == nullptr && extension.starts_with(".json")) first_json = record;
  }
  return first_json;
}

std::optional<SceneEntry> spine_scene(const AtlasBase& atlas, const FileTable& files, const std::string& stem_prefix,
                                      const std::vector<std::string_view>& lower_bases) {
  const std::string& b = atlas.lower_base;
  // Several qualifying skeletons: the lower-case name first in byte order
  // wins, so hero.skel is taken before hero.skel.bytes.
  auto candidates = files.with_prefix(b + ".skel");
  if (candidates.empty()) candidates = files.with_prefix(b + ".json");
  const FileRecord* found = candidates.empty() ? variant_skeleton(b, files, lower_bases) : candidates.front();
  if (found == nullptr) return std::nullopt;
  const FileRecord& skeleton = *found;
  const std::string_view extension = skeleton.tail_after(b.size());
  const std::string_view lower_extension = std::string_view(skeleton.lower.text()).substr(b.size());

  // The extension is removed once: removing each repetition (x.skel.skel to
  // x) would give a stem by which no skeleton, atlas or layer is found.
  SceneEntry scene{stem_prefix + std::string(skeleton.head_before(b.size())), std::string(extension), atlas.extension};
  std::vector<std::string> layers;
  const std::string layer_prefix = b + "_bg";
  for (const FileRecord* layer : files.with_prefix(layer_prefix)) {
    const std::string& lower = layer->lower.text();
    if (lower.size() >= layer_prefix.size() + lower_extension.size() && lower.ends_with(lower_extension)) {
      layers.emplace_back(layer->tail_after(b.size()));
    }
  }
  std::sort(layers.begin(), layers.end());
  scene.insert(scene.end(), layers.begin(), layers.end());
  return scene;
}

}  // namespace

std::vector<std::string> scene_file_names(const SceneEntry& scene) {
  const std::string& stem = scene[0];
  const std::string& extension = scene[1];
  std::vector<std::string> names{stem + extension};
  if (extension.find(".moc") != std::string::npos) {
    const bool moc3 = extension.find(".moc3") != std::string::npos;
    for (const char* description : moc3 ? std::vector{".model3.json"} : std::vector{".json", ".model.json"})
      names.push_back(stem + description);
    return names;
  }
  const std::string& atlas = scene[2];
  names.push_back(stem + atlas);
  for (auto layer = scene.begin() + 3; layer != scene.end(); ++layer) {
    names.push_back(stem + *layer);
    names.push_back(stem + layer->substr(0, layer->find('.')) + atlas);
  }
  return names;
}

void sort_by_stem(std::vector<SceneEntry>& scenes) {
  // std::string compares as unsigned bytes, which is byte order of UTF-8.
  std::stable_sort(scenes.begin(), scenes.end(), [](const SceneEntry& a, const SceneEntry& b) { return a[0] < b[0]; });
}

std::vector<SceneEntry> find_dir_scenes(const std::vector<FolderEntry>& listing, const std::string& stem_prefix) {
  std::vector<SceneEntry> scenes;
  std::vector<FileRecord> records;
  std::vector<AtlasBase> atlases;  // one per atlas file until pass 1 ends
  records.reserve(listing.size());

  for (const FolderEntry& entry : listing) {
    if (entry.kind != EntryKind::file) continue;
    auto lower = LowerCased::of(entry.name);
    if (!lower) continue;
    const FileRecord& record = records.emplace_back(FileRecord{entry.name, std::move(*lower)});
    const std::string& n = record.lower.text();

    if (const auto at = n.find(".atlas"); at != std::string::npos) {
      std::string lower_base = n.substr(0, at);
      if (lower_base.find("_bg") != std::string::npos) continue;  // a background layer's atlas
      atlases.push_back(
          {std::string(record.head_before(at)), std::move(lower_base), std::string(record.tail_after(at))});
    } else if (const auto at = n.find(".moc"); at != std::string::npos) {
      // The first ".moc3" if there is one, else the first ".moc".
      const auto moc3 = n.find(".moc3");
      const auto model_at = moc3 != std::string::npos ? moc3 : at;
      scenes.push_back(
          {stem_prefix + std::string(record.head_before(model_at)), std::string(record.tail_after(model_at))});
    }
  }

  if (!atlases.empty()) {
    // Pass 2 takes the bases in byte order; of atlases with the same base the
    // one listed last gives the extension.
    std::stable_sort(atlases.begin(), atlases.end(),
                     [](const AtlasBase& a, const AtlasBase& b) { return a.base < b.base; });
    keep_last_of_each_run(atlases, [](const AtlasBase& a, const AtlasBase& b) { return a.base == b.base; });
    const FileTable files(records);
    std::vector<std::string_view> lower_bases;
    for (const AtlasBase& atlas : atlases) lower_bases.push_back(atlas.lower_base);
    std::sort(lower_bases.begin(), lower_bases.end());
    for (const AtlasBase& atlas : atlases) {
      if (auto scene = spine_scene(atlas, files, stem_prefix, lower_bases)) scenes.push_back(std::move(*scene));
    }
  }
  sort_by_stem(scenes);
  return scenes;
}

}  // namespace torvane
