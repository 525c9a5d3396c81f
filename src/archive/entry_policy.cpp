#include "archive/entry_policy.hpp"

#include <string>

namespace torvane {
namespace {

// Far beyond any real model pack. Deeper trees (a ZIP of 100 KB can nest
// 25,000 folders) are paths the viewer cannot open, and the folder's deletion
// holds a descriptor per level, so it would fail and leave the tree on disk.
constexpr std::size_t kMaxEntryDepth = 256;

bool is_absolute(std::string_view path) {
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return true;
  const bool letter = path.size() >= 2 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return letter && path[1] == ':';
}

// A ".." between backslashes, as in "..\..\x": harmless on Linux, but refused
// so that no name climbs anywhere.
bool climbs_with_backslashes(std::string_view component) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= component.size(); ++i) {
    if (i < component.size() && component[i] != '\\') continue;
    if (component.substr(start, i - start) == "..") return true;
    start = i + 1;
  }
  return false;
}

Error refused(std::string_view name, std::string_view why) {
  return {"refusing entry \"" + std::string(name) + "\": " + std::string(why), ErrorKind::refused};
}

std::size_t depth_of(std::string_view name) {
  std::size_t parts = 0;
  for ([[maybe_unused]] std::string_view part : NameComponents(name)) ++parts;
  return parts;
}

// A target may climb with leading ".." only as far as the link's own folder
// is deep; a ".." after a name is refused, since that name may itself be a
// link. Every link that passes resolves inside, whatever links it meets on the
// way, as those passed the same rule.
bool link_target_stays_inside(std::string_view link_name, std::string_view target) {
  if (target.empty() || is_absolute(target)) return false;
  std::size_t climbs_left = depth_of(link_name) - 1;
  bool descending = false;
  for (std::string_view part : NameComponents(target)) {
    if (climbs_with_backslashes(part) && part != "..") return false;
    if (part != "..") {
      descending = true;
      continue;
    }
    if (descending || climbs_left == 0) return false;
    --climbs_left;
  }
  return true;
}

}  // namespace

void NameComponents::Iterator::advance() {
  while (more_) {
    const std::size_t slash = rest_.find('/');
    const std::string_view part = rest_.substr(0, slash);
    more_ = slash != std::string_view::npos;
    rest_ = more_ ? rest_.substr(slash + 1) : std::string_view();
    if (!part.empty() && part != ".") {
      current_ = part;
      done_ = false;
      return;
    }
  }
  done_ = true;
}

Status check_entry_name(std::string_view name) {
  if (depth_of(name) == 0) return refused(name, "it has no name");
  if (is_absolute(name)) return refused(name, "its name is absolute");
  std::size_t depth = 0;
  for (std::string_view part : NameComponents(name)) {
    if (part == ".." || climbs_with_backslashes(part))
      return refused(name, "its name climbs out of the extraction folder");
    ++depth;
  }
  if (depth > kMaxEntryDepth)
    return refused(name, "it lies more than " + std::to_string(kMaxEntryDepth) + " folders deep");
  return ok_status();
}

Status check_entry(std::string_view name, EntryKind kind, std::string_view link_target) {
  // "./", as tar writes the folder it was given: the extraction folder itself.
  if (kind == EntryKind::folder && depth_of(name) == 0 && !is_absolute(name)) return ok_status();
  if (Status checked = check_entry_name(name); !checked) return checked;
  switch (kind) {
    case EntryKind::file:
    case EntryKind::folder:
      return ok_status();
    case EntryKind::link:
      if (!link_target_stays_inside(name, link_target)) return link_leads_outside(name);
      return ok_status();
    case EntryKind::hard_link:
      return refused(name, "hard links are not extracted");
    case EntryKind::fifo:
      return refused(name, "FIFOs are not extracted");
    case EntryKind::other:
      break;
  }
  return refused(name, "only files, folders and links are extracted");
}

Error link_leads_outside(std::string_view name) {
  return refused(name, "its link points outside the extraction folder");
}

}  // namespace torvane
