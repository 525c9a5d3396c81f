#pragma once
// Which of an archive's entries are written: what operating systems leave
// beside content never is, and of entries that name the same file the last
// one wins, as unzip -o would have it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace torvane {

// macOS's "__MACOSX/" folder and its AppleDouble "._name" files and
// ".DS_Store", Windows' "Thumbs.db": never content, and a "._hero.skel" would
// be taken for a skeleton.
bool is_junk(std::string_view name);

// Gathers the files and links of an archive in order, and tells which a later
// one of the same name (as the file system sees it: "a//b" and "./a/b" are
// "a/b") replaces.
class SameNames {
 public:
  void add(std::size_t index, std::string_view name);
  // The indices of the entries replaced, ascending; `name_of` gives each
  // index's name back. Once only: the entries are sorted in place.
  std::vector<std::size_t> replaced(const std::function<std::string_view(std::size_t)>& name_of);

 private:
  struct Named {
    std::uint64_t hash;
    std::size_t index;
  };
  std::vector<Named> entries_;  // a million entries take 16 MB
};

}  // namespace torvane
