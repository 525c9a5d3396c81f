#include "archive/entry_policy.hpp"

#include <archive_entry.h>

#include <string>
#include <vector>

namespace torvane {
namespace {

// Far beyond any real model pack. Deeper trees (a ZIP of 100 KB can nest
// 25,000 folders) are paths the viewer cannot open, and the folder's deletion
// holds a descriptor per level, so it would fail and leave the tree on disk.
constexpr std::size_t kMaxEntryDepth = 256;

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
    std::string_view part = path.substr(start, i - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = i + 1;
  }
  return parts;
}

bool is_absolute(std::string_view path) {
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return true;
  const bool letter = path.size() >= 2 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return letter && path[1] == ':';
}

Error refused(std::string_view name, std::string_view why) {
  return Error{"refusing entry \"" + std::string(name) + "\": " + std::string(why)};
}

// A link's target may climb with leading ".." only as far as the link's own
// folder is deep; a ".." after a name is refused because that name may itself
// be a link, which would make a lexical check meaningless.
bool link_target_stays_inside(std::string_view link_name, std::string_view target) {
  if (target.empty() || is_absolute(target)) return false;
  std::ptrdiff_t depth = static_cast<std::ptrdiff_t>(components(link_name).size()) - 1;
  bool descending = false;
  for (std::string_view part : components(target)) {
    if (part != "..") {
      descending = true;
      continue;
    }
    if (descending || --depth < 0) return false;
  }
  return true;
}

}  // namespace

Status check_entry_name(std::string_view name) {
  const std::vector<std::string_view> parts = components(name);
  if (parts.empty()) return refused(name, "it has no name");
  if (is_absolute(name)) return refused(name, "its name is absolute");
  for (std::string_view part : parts)
    if (part == "..") return refused(name, "its name climbs out of the extraction folder");
  if (parts.size() > kMaxEntryDepth)
    return refused(name, "it lies more than " + std::to_string(kMaxEntryDepth) + " folders deep");
  return ok_status();
}

Status check_entry_type(archive_entry* entry) {
  const char* name_text = archive_entry_pathname(entry);
  const std::string_view name = name_text ? name_text : "";
  if (archive_entry_hardlink(entry) != nullptr) return refused(name, "hard links are not extracted");
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR:
      return ok_status();
    case AE_IFLNK: {
      const char* target = archive_entry_symlink(entry);
      if (!link_target_stays_inside(name, target ? target : ""))
        return refused(name, "its link points outside the extraction folder");
      return ok_status();
    }
    case AE_IFIFO:
      return refused(name, "FIFOs are not extracted");
    default:
      return refused(name, "only files, folders and links are extracted");
  }
}

}  // namespace torvane
