#pragma once
// What the scan reads of Spine files to pair a skeleton with an atlas by
// content: a skeleton's header (does it say Spine, in which form), the region
// names its attachments ask an atlas for, and an atlas's region names. Each
// read stops at a limit of bytes, so a large or hostile file costs little.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace torvane {

// A JSON header is the document's first member, "skeleton", which exporters
// write first; a binary one is a few dozen bytes.
inline constexpr std::size_t kMaxSkeletonHeaderBytes = 64 << 10;
// Names are a sample for ranking atlases, not a whole list: the slots' first
// attachments and the first of the skins say which atlas a skeleton was made
// with, and the meshes that follow can run to megabytes.
inline constexpr std::size_t kMaxSkeletonNameBytes = 64 << 10;
inline constexpr std::size_t kMaxAtlasBytes = 1 << 20;

enum class SkeletonForm { binary, json };

struct SkeletonHeader {
  SkeletonForm form;
  std::string version;  // as written: "4.2.22"
};

// Told by content, whatever the file's name: a JSON skeleton is a document
// whose first member "skeleton" holds a "spine" version; a binary one holds the
// version string where 4.x (byte 8) or 3.x (after the hash string) put it.
// Nothing when the file is neither; an error when it cannot be read.
Result<std::optional<SkeletonHeader>> read_skeleton_header(const std::string& path);

// The region names of a skeleton's attachments (its regions' and meshes' paths,
// a sequence's first frame, the attachments its slots start with), sorted and
// unique, from the first kMaxSkeletonNameBytes. A binary skeleton gives every
// string it holds, which includes them; nothing when the file cannot be read.
std::vector<std::string> read_skeleton_region_names(const std::string& path, SkeletonForm form);

// The region names of an atlas, sorted and unique, from its first kMaxAtlasBytes.
std::vector<std::string> read_atlas_region_names(const std::string& path);

}  // namespace torvane
