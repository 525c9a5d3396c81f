#pragma once
// Where an export lands: a file (or, for a PNG sequence, a folder) in the
// output folder, named after the caller's base name, replacing nothing, and
// under that name only once it is complete.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace torvane::exports {

// `base` as a file name: "/", "\", NUL and the other control characters, and
// the characters FAT and Windows refuse (<>:"|?*), become "_", since exports
// travel to USB sticks and other systems; a name of dots alone becomes
// underscores; longer than 200 bytes, it is cut at a character boundary, so
// that " (n)", a frame number and the staging name still fit the 255-byte
// limit. Empty stays empty.
std::string safe_file_name(std::string_view base);

// An export while it is written: a hidden file or folder beside where it will
// land (download_path.hpp), which `publish` moves to "<base><extension>", or
// "<base> (1)<extension>", ... whichever is free then. A program killed
// meanwhile leaves no partial file under a name a user or a script would take
// for a finished export.
class StagedOutput {
 public:
  // Creates `folder` when missing, and the staging file (a folder when `directory`) in it.
  static Result<StagedOutput> create(const std::filesystem::path& folder, std::string base, std::string extension,
                                     bool directory);
  StagedOutput(StagedOutput&& other) noexcept;
  StagedOutput& operator=(StagedOutput&&) = delete;
  // Deletes the staging unless it was published.
  ~StagedOutput();

  // Where the encoder writes.
  const std::filesystem::path& path() const { return path_; }
  // The name a PNG sequence's frames start with while written, "<base>"; they
  // follow the folder's name when it is published.
  const std::string& base() const { return base_; }

  // Gives the staging its final name; answers the path.
  Result<std::filesystem::path> publish();
  // Deletes the staging; the error says what could not be deleted.
  Status discard();

 private:
  StagedOutput(std::filesystem::path folder, std::string base, std::string extension, bool directory,
               std::filesystem::path path);

  std::filesystem::path folder_;
  std::string base_;
  std::string extension_;
  bool directory_;
  std::filesystem::path path_;  // empty once published or discarded
};

}  // namespace torvane::exports
