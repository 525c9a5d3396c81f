#pragma once
// Writing archive entries below their extraction folder. Everything is
// created relative to one open handle on the real folder: each folder
// component is opened without following links, files are created new, and
// links are made only once every file and folder of the archive is written,
// one at a time, each judged by where its target really leads from the folder
// it is made in. So no order in which workers write can put anything outside
// the folder or write through a link.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/unique_fd.hpp"

namespace torvane {

// Bytes the extraction may still write: the free space of the destination's
// file system less a reserve, fixed before the first write. Sizes in archives
// can lie, so writers charge it with the bytes really written.
class WriteBudget {
 public:
  static Result<WriteBudget> for_folder(int folder_fd);
  explicit WriteBudget(std::uint64_t limit) : limit_(limit) {}
  WriteBudget(WriteBudget&& other) noexcept : limit_(other.limit_), used_(other.used_.load()) {}

  std::uint64_t limit() const { return limit_; }
  // Takes `bytes` from what is left; takes nothing and answers false when less is left.
  bool take(std::uint64_t bytes);

 private:
  std::uint64_t limit_;
  std::atomic<std::uint64_t> used_{0};
};

// The extraction folder, held open for the whole extraction.
class ExtractionTree {
 public:
  static Result<ExtractionTree> open(const std::filesystem::path& folder);
  int fd() const { return root_.get(); }
  // The regular files below the folder whose names `wanted` takes, links not
  // followed, named relative to it, in order.
  std::vector<std::string> files_named(const std::function<bool(std::string_view)>& wanted) const;

 private:
  explicit ExtractionTree(UniqueFd root) : root_(std::move(root)) {}
  UniqueFd root_;
};

class TreeWriter;

// One file being written from its start, in order.
class OutputFile {
 public:
  Status write(std::span<const std::uint8_t> data);
  Status finish();
  // A handle of its own on the same file for `writer`, writing from `offset`
  // on: a file whose data several workers decode gets one per worker.
  Result<OutputFile> share_from(std::uint64_t offset, TreeWriter& writer) const;

 private:
  friend class TreeWriter;
  OutputFile(UniqueFd fd, std::string_view name, TreeWriter& writer)
      : fd_(std::move(fd)), name_(name), writer_(&writer) {}

  UniqueFd fd_;
  std::string_view name_;
  TreeWriter* writer_;
  std::uint64_t written_ = 0;
};

// One worker's writer. It keeps the folders of its last entry open, so an
// entry beside the previous one opens nothing but itself, and it takes the
// budget in slices, so that workers rarely meet on the shared count. Folders
// get 0755 and files 0644 whatever the archive says, so that the scan can read
// everything and the deletion remove it; times are not set, as nothing reads
// them in a folder that lives as long as the window.
class TreeWriter {
 public:
  TreeWriter(const ExtractionTree& tree, WriteBudget& budget) : root_(tree.fd()), budget_(budget) {}

  Status make_folder(std::string_view name);
  // `name` must outlive the file.
  Result<OutputFile> create_file(std::string_view name);
  // Only once every file and folder of the archive is written.
  Status make_link(std::string_view name, std::string_view target);

 private:
  friend class OutputFile;
  struct OpenFolder {
    std::string name;
    UniqueFd fd;
  };

  // The folder of `name`'s components, all of them or all but the last (then named in `leaf`).
  Result<int> walk(std::string_view name, bool including_last, std::string_view* leaf);
  Result<int> enter(int parent, std::size_t depth, std::string_view component, std::string_view name);
  bool charge(std::uint64_t bytes);
  Error budget_exceeded(std::string_view name) const;

  int root_;
  WriteBudget& budget_;
  std::uint64_t budget_left_ = 0;
  std::vector<OpenFolder> open_folders_;  // the folders of the last entry, from the top
  UniqueFd deep_folder_;                  // the last one opened below those kept
};

}  // namespace torvane
