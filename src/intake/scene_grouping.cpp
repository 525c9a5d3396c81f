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

enum class FileKind { atlas, moc, other };

struct FileRecord {
  std::string_view name;
  LowerCased lower;
  FileKind kind = FileKind::other;
  bool claimed = false;  // a file of a scene named so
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
  explicit FileTable(std::vector<FileRecord>& records) {
    index_.reserve(records.size());
    for (FileRecord& record : records) index_.push_back(&record);
    std::sort(index_.begin(), index_.end(), [](const FileRecord* a, const FileRecord* b) {
      const int order = a->lower.text().compare(b->lower.text());
      return order != 0 ? order < 0 : a < b;  // equal names in listing order
    });
    keep_last_of_each_run(index_,
                          [](const FileRecord* a, const FileRecord* b) { return a->lower.text() == b->lower.text(); });
  }

  // The records whose lower-case names begin with `prefix`, in byte order.
  std::span<FileRecord* const> with_prefix(std::string_view prefix) const {
    auto first = std::lower_bound(index_.begin(), index_.end(), prefix,
                                  [](const FileRecord* r, std::string_view p) { return r->lower.text() < p; });
    auto last = first;
    while (last != index_.end() && (*last)->lower.text().starts_with(prefix)) ++last;
    return {first, last};
  }

  // The records whose lower-case names go on from `base` with "-" or ".":
  // neighbours in byte order, so one search finds hero-pro.skel and hero.atlas.
  std::span<FileRecord* const> of_base(const std::string& base) const {
    auto first = std::lower_bound(index_.begin(), index_.end(), base + '-',
                                  [](const FileRecord* r, const std::string& key) { return r->lower.text() < key; });
    auto last = first;
    for (; last != index_.end(); ++last) {
      const std::string_view name = (*last)->lower.text();
      if (name.size() <= base.size() || !name.starts_with(base)) break;
      if (name[base.size()] != '-' && name[base.size()] != '.') break;
    }
    return {first, last};
  }

  std::span<FileRecord* const> all() const { return index_; }

 private:
  std::vector<FileRecord*> index_;
};

void claim(std::span<FileRecord* const> records) {
  for (FileRecord* record : records) record->claimed = true;
}

// Skeletons named after their atlas with a word: hero-pro.skel beside
// hero.atlas, as editions of one model sharing an atlas are exported. The
// word has no "." or "_bg", and is no atlas base of its own (hero-alt.skel
// belongs to hero-alt.atlas when there is one).
struct Edition {
  std::size_t lower_size;  // of its base, "hero-pro"
  std::vector<FileRecord*> files;
  FileRecord* first_skel = nullptr;
  FileRecord* first_json = nullptr;
  // In byte order: its first .skel, else its first .json.
  FileRecord* skeleton() const { return first_skel != nullptr ? first_skel : first_json; }
};

// Of the base's files (FileTable::of_base), its editions in byte order.
std::vector<Edition> editions_of(const std::string& b, std::span<FileRecord* const> files_of_base,
                                 const std::vector<std::string_view>& lower_bases) {
  std::vector<Edition> editions;
  std::string_view last_base;
  for (FileRecord* record : files_of_base) {
    const std::string_view name = record->lower.text();
    if (name[b.size()] != '-') continue;
    const std::size_t dot = name.find('.', b.size() + 1);
    if (dot == std::string_view::npos || dot == b.size() + 1) continue;
    const std::string_view base = name.substr(0, dot);
    if (base.find("_bg") != std::string_view::npos) continue;
    if (std::binary_search(lower_bases.begin(), lower_bases.end(), base)) continue;
    const std::string_view extension = name.substr(dot);
    const bool skel = extension.starts_with(".skel");
    if (!skel && !extension.starts_with(".json")) continue;
    // A base's names form one run in byte order: each begins with the base and a ".".
    if (editions.empty() || base != last_base) editions.push_back(Edition{dot, {}});
    last_base = base;
    Edition& edition = editions.back();
    edition.files.push_back(record);
    FileRecord*& first = skel ? edition.first_skel : edition.first_json;
    if (first == nullptr) first = record;
  }
  return editions;
}

// The scenes named after one atlas base. The first is the one this rule has
// always found: the skeleton named exactly after the atlas (several: the
// lower-case name first in byte order, so hero.skel before hero.skel.bytes;
// .skel before .json), else the first edition with a .skel, else the first
// edition; with the background layers named after it. Every other edition is
// a scene of its own, naming the atlas by its path.
void add_spine_scenes(const AtlasBase& atlas, const FileTable& files, const std::string& stem_prefix,
                      const std::vector<std::string_view>& lower_bases, std::vector<SceneEntry>& scenes) {
  const std::string& b = atlas.lower_base;
  const auto files_of_base = files.of_base(b);
  // In byte order .json names come before .skel ones.
  const FileRecord* exact = nullptr;
  bool exact_is_skel = false;
  for (FileRecord* record : files_of_base) {
    const std::string_view extension = std::string_view(record->lower.text()).substr(b.size());
    const bool skel = extension.starts_with(".skel");
    if (!skel && !extension.starts_with(".json")) continue;
    record->claimed = true;
    if (exact == nullptr || (skel && !exact_is_skel)) {
      exact = record;
      exact_is_skel = skel;
    }
  }
  std::vector<Edition> editions = editions_of(b, files_of_base, lower_bases);
  const Edition* main_edition = nullptr;
  if (exact == nullptr && !editions.empty()) {
    auto with_skel = std::find_if(editions.begin(), editions.end(),
                                  [](const Edition& edition) { return edition.first_skel != nullptr; });
    main_edition = with_skel != editions.end() ? &*with_skel : &editions.front();
  }
  if (exact != nullptr || main_edition != nullptr) {
    const FileRecord& skeleton = exact != nullptr ? *exact : *main_edition->skeleton();
    const std::string_view extension = skeleton.tail_after(b.size());
    const std::string_view lower_extension = std::string_view(skeleton.lower.text()).substr(b.size());
    // The extension is removed once: removing each repetition (x.skel.skel to
    // x) would give a stem by which no skeleton, atlas or layer is found.
    SceneEntry scene{stem_prefix + std::string(skeleton.head_before(b.size())), std::string(extension),
                     atlas.extension};
    std::vector<std::string> layers;
    const std::string layer_prefix = b + "_bg";
    for (FileRecord* layer : files.with_prefix(layer_prefix)) {
      const std::string& lower = layer->lower.text();
      if (lower.size() >= layer_prefix.size() + lower_extension.size() && lower.ends_with(lower_extension)) {
        layers.emplace_back(layer->tail_after(b.size()));
        layer->claimed = true;
      }
    }
    std::sort(layers.begin(), layers.end());
    scene.insert(scene.end(), layers.begin(), layers.end());
    scenes.push_back(std::move(scene));
  }

  std::string atlas_path;
  for (const Edition& edition : editions) {
    if (&edition == main_edition) {
      claim(edition.files);
      continue;
    }
    const FileRecord& skeleton = *edition.skeleton();
    if (skeleton.claimed) continue;  // by an atlas whose base differs from this one in case alone
    claim(edition.files);
    if (atlas_path.empty()) atlas_path = "./" + atlas.base + atlas.extension;
    scenes.push_back({stem_prefix + std::string(skeleton.head_before(edition.lower_size)),
                      std::string(skeleton.tail_after(edition.lower_size)), atlas_path});
  }
}

// Where a skeleton's extension begins in its lower-case name: at the first
// ".skel", else at the first ".json"; npos for neither.
std::size_t skeleton_extension_at(std::string_view lower_name) {
  const std::size_t skel = lower_name.find(".skel");
  return skel != std::string_view::npos ? skel : lower_name.find(".json");
}

// Live2D's own files, which are never skeletons: not worth a read.
bool is_live2d_file(std::string_view lower_name) {
  static constexpr std::string_view kSuffixes[] = {".model3.json",  ".physics3.json", ".motion3.json",   ".exp3.json",
                                                   ".pose3.json",   ".cdi3.json",     ".userdata3.json", ".model.json",
                                                   ".physics.json", ".pose.json",     ".exp.json"};
  return std::any_of(std::begin(kSuffixes), std::end(kSuffixes),
                     [&](std::string_view suffix) { return lower_name.ends_with(suffix); });
}

// The files no name pairs that may be skeletons, grouped by lower-case stem.
std::vector<std::vector<std::string>> unpaired_skeleton_files(const FileTable& files) {
  struct Candidate {
    std::string_view lower_stem;
    bool skel;
    const FileRecord* record;
  };
  std::vector<Candidate> candidates;
  for (const FileRecord* record : files.all()) {
    if (record->kind != FileKind::other || record->claimed) continue;
    const std::string_view name = record->lower.text();
    const std::size_t at = skeleton_extension_at(name);
    if (at == std::string_view::npos || is_live2d_file(name)) continue;
    const std::string_view stem = name.substr(0, at);
    if (stem.find("_bg") != std::string_view::npos) continue;  // a background layer
    candidates.push_back({stem, name.substr(at).starts_with(".skel"), record});
  }
  // The table is in byte order of lower-case names; this keeps it within each stem.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.lower_stem != b.lower_stem ? a.lower_stem < b.lower_stem : a.skel > b.skel;
  });
  std::vector<std::vector<std::string>> skeletons;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i == 0 || candidates[i].lower_stem != candidates[i - 1].lower_stem) skeletons.emplace_back();
    skeletons.back().emplace_back(candidates[i].record->name);
  }
  return skeletons;
}

bool is_live2d_entry(const SceneEntry& scene) {
  const std::optional<std::string> extension = to_lower_utf8(scene[1]);
  return extension && extension->find(".moc") != std::string::npos;
}

// The atlas of a Spine entry, below the directory key.
std::string atlas_file_name(const std::string& stem, const std::string& atlas) {
  if (!names_atlas_path(atlas)) return stem + atlas;
  std::string folder = stem.substr(0, stem.rfind('/') + 1);
  std::string_view path = atlas;
  if (path.starts_with("./")) path.remove_prefix(2);
  std::string above;
  for (; path.starts_with("../"); path.remove_prefix(3)) {
    if (folder.empty())
      above += "../";
    else
      folder.erase(folder.rfind('/', folder.size() - 2) + 1);
  }
  return above + folder + std::string(path);
}

}  // namespace

SkeletonName split_skeleton_name(std::string_view name) {
  const std::optional<LowerCased> lower = LowerCased::of(name);
  const std::size_t at = lower ? skeleton_extension_at(lower->text()) : std::string_view::npos;
  if (at == std::string_view::npos) return {std::string(name), ""};
  const std::size_t source_at = lower->source_offset(at);
  return {std::string(name.substr(0, source_at)), std::string(name.substr(source_at))};
}

bool names_atlas_path(const std::string& atlas_element) {
  return atlas_element.starts_with("./") || atlas_element.starts_with("../");
}

std::vector<std::string> scene_file_names(const SceneEntry& scene) {
  const std::string& stem = scene[0];
  const std::string& extension = scene[1];
  std::vector<std::string> names{stem + extension};
  if (is_live2d_entry(scene)) {
    const bool moc3 = to_lower_utf8(extension).value_or("").find(".moc3") != std::string::npos;
    for (const char* description : moc3 ? std::vector{".model3.json"} : std::vector{".json", ".model.json"})
      names.push_back(stem + description);
    return names;
  }
  const std::string& atlas = scene[2];
  names.push_back(atlas_file_name(stem, atlas));
  for (auto layer = scene.begin() + 3; layer != scene.end(); ++layer) {
    names.push_back(stem + *layer);
    names.push_back(stem + layer->substr(0, layer->find('.')) + atlas);
  }
  return names;
}

bool opens_scene(const SceneEntry& scene, const std::string& name) {
  const std::vector<std::string> names = scene_file_names(scene);
  if (std::find(names.begin(), names.end(), name) != names.end()) return true;
  if (is_live2d_entry(scene)) return false;
  const SkeletonName skeleton = split_skeleton_name(scene[0] + scene[1]);
  const std::optional<std::string> base = to_lower_utf8(skeleton.stem);
  const std::optional<std::string> form = to_lower_utf8(skeleton.extension);
  const std::optional<std::string> lower_name = to_lower_utf8(name);
  if (!base || !form || !lower_name) return false;
  return lower_name->starts_with(*base + (form->starts_with(".skel") ? ".json" : ".skel"));
}

void sort_by_stem(std::vector<SceneEntry>& scenes) {
  // std::string compares as unsigned bytes, which is byte order of UTF-8.
  std::stable_sort(scenes.begin(), scenes.end(), [](const SceneEntry& a, const SceneEntry& b) { return a[0] < b[0]; });
}

FolderGrouping group_folder(const std::vector<FolderEntry>& listing, const std::string& stem_prefix) {
  FolderGrouping grouping;
  std::vector<FileRecord> records;
  std::vector<AtlasBase> atlases;  // one per atlas file until pass 1 ends
  records.reserve(listing.size());

  for (const FolderEntry& entry : listing) {
    if (entry.kind != EntryKind::file) continue;
    auto lower = LowerCased::of(entry.name);
    if (!lower) continue;
    FileRecord& record = records.emplace_back(FileRecord{entry.name, std::move(*lower)});
    const std::string& n = record.lower.text();
    if (n.ends_with(".json")) {
      grouping.has_json = true;
      if (n.ends_with(".model3.json")) grouping.has_model3_json = true;
    }

    if (const auto at = n.find(".atlas"); at != std::string::npos) {
      record.kind = FileKind::atlas;
      std::string lower_base = n.substr(0, at);
      if (lower_base.find("_bg") != std::string::npos) continue;  // a background layer's atlas
      atlases.push_back(
          {std::string(record.head_before(at)), std::move(lower_base), std::string(record.tail_after(at))});
    } else if (const auto at = n.find(".moc"); at != std::string::npos) {
      record.kind = FileKind::moc;
      // The first ".moc3" if there is one, else the first ".moc".
      const auto moc3 = n.find(".moc3");
      const auto model_at = moc3 != std::string::npos ? moc3 : at;
      grouping.scenes.push_back(
          {stem_prefix + std::string(record.head_before(model_at)), std::string(record.tail_after(model_at))});
    }
  }
  const FileTable files(records);
  if (!atlases.empty()) {
    // Pass 2 takes the bases in byte order; of atlases with the same base the
    // one listed last gives the extension.
    std::stable_sort(atlases.begin(), atlases.end(),
                     [](const AtlasBase& a, const AtlasBase& b) { return a.base < b.base; });
    keep_last_of_each_run(atlases, [](const AtlasBase& a, const AtlasBase& b) { return a.base == b.base; });
    std::vector<std::string_view> lower_bases;
    for (const AtlasBase& atlas : atlases) lower_bases.push_back(atlas.lower_base);
    std::sort(lower_bases.begin(), lower_bases.end());
    for (const AtlasBase& atlas : atlases) add_spine_scenes(atlas, files, stem_prefix, lower_bases, grouping.scenes);
  }
  grouping.skeletons = unpaired_skeleton_files(files);
  for (const FileRecord* record : files.all()) {
    const std::string_view n = record->lower.text();
    if (record->kind == FileKind::atlas && n.substr(0, n.find(".atlas")).find("_bg") == std::string_view::npos)
      grouping.atlases.emplace_back(record->name);
  }
  sort_by_stem(grouping.scenes);
  return grouping;
}

}  // namespace torvane
