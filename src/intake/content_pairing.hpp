#pragma once
// Pairing the Spine skeletons that no atlas is named after with an atlas, by
// what the files hold. A skeleton is any file whose header says Spine. It takes
// the atlas of its folder when that folder holds exactly one, without reading
// further. Otherwise the atlases of its folder, then those of each folder
// above it up to the scan's root, nearest first, are tried: in the first
// folder where any atlas holds one of its attachments' regions, the atlas that
// holds the most wins; ties go to the atlas with fewer regions the skeleton
// does not use, then to the name first in byte order of lower-case names.
// Several skeletons may share an atlas.
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "intake/spine_files.hpp"
#include "platform/threads.hpp"

namespace torvane {

enum class PairingOutcome { paired, no_atlas, no_atlas_holds_its_regions, not_a_skeleton };

struct Pairing {
  PairingOutcome outcome = PairingOutcome::not_a_skeleton;
  std::string file;   // of the skeleton's names, the one whose header says Spine (else the first)
  std::string atlas;  // when paired: the atlas's path from the skeleton's folder, "./a.atlas", "../a.atlas"
};

// Fed by a walk as it lists folders, it reads each skeleton's header, and the
// names that decide where they do, on worker threads, while the walk goes on.
// Called from one thread.
class ContentPairing {
 public:
  // A folder with atlases (names in the order ties go by, background layers' left out)
  // or skeletons; `above` is the nearest folder added before, up to the scan's
  // root, that holds atlases, and `depth` its depth below that root.
  std::size_t add_folder(std::string path, std::vector<std::string> atlases, std::optional<std::size_t> above,
                         std::size_t depth);
  // The skeletons of a folder added before: of each its names in that
  // folder, the form preferred first (hero.skel before hero.json).
  void add_skeletons(std::size_t folder, std::vector<std::vector<std::string>> skeletons);
  // Once the reads are done: one pairing per skeleton, in the order added.
  std::vector<Pairing> finish();

 private:
  struct Folder {
    std::string path;
    std::vector<std::string> atlases;
    std::optional<std::size_t> above;
    std::size_t depth;
  };
  // Written by one read, read once they are all done.
  struct Skeleton {
    std::size_t folder;
    const std::string* folder_path;
    std::vector<std::string> names;
    bool needs_names;
    std::optional<SkeletonForm> form;
    std::size_t name = 0;
    std::vector<std::string> regions;
  };

  std::vector<std::size_t> atlas_folders(std::size_t own) const;
  const std::vector<std::string>& atlas_regions(std::size_t folder, std::size_t atlas) const;
  void submit_batch();
  Pairing pair(const Skeleton& skeleton) const;

  // Deques, whose elements stay where they are as more are added while the reads use them.
  std::deque<Folder> folders_;
  std::deque<Skeleton> skeletons_;
  std::deque<std::vector<std::string>> atlas_regions_;
  std::map<std::pair<std::size_t, std::size_t>, std::size_t> atlas_index_;  // (folder, atlas)
  // Skeletons whose reads wait to go out together: one task for a few dozen
  // reads wakes a worker once, not once a folder.
  std::vector<Skeleton*> batch_;
  std::size_t batch_reads_ = 0;
  // The reads are mostly system calls: past four threads they slow the walk
  // they run beside (its own calls) more than they gain.
  TaskGroup reads_{4};
};

}  // namespace torvane
