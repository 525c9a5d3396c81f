#pragma once
// Reading one folder's entries in the order the system lists them, with the
// type of each entry taken from the target of links. Never opens an entry
// that is not a folder.
#include <sys/types.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "platform/entry_kind.hpp"
#include "platform/result.hpp"

namespace torvane {

// Links are followed, so an entry is a file, a folder or `other`.
struct FolderEntry {
  std::string name;
  EntryKind kind;
};

// Tells a folder apart from every other folder, whichever path reached it.
struct FolderId {
  dev_t device;
  ino_t inode;
  bool operator==(const FolderId&) const = default;
};

class OpenFolder {
 public:
  // Failures carry the system's message and error number.
  static Result<OpenFolder> open(const std::string& path);
  Result<OpenFolder> open_child(const std::string& name) const;

  OpenFolder(OpenFolder&& other) noexcept;
  OpenFolder& operator=(OpenFolder&& other) noexcept;
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder();

  FolderId id() const { return id_; }
  // The whole listing, without "." and "..". Call once.
  Result<std::vector<FolderEntry>> read_entries();

 private:
  static Result<OpenFolder> from_descriptor(int fd);
  OpenFolder(DIR* dir, FolderId id) : dir_(dir), id_(id) {}
  DIR* dir_;
  FolderId id_;
};

// The text of a system error as the system words it: "Permission denied (os error 13)".
std::string os_error_text(int error_number);

}  // namespace torvane
