// libarchive's own ZIP and 7z test archives (names, methods, encryption,
// damaged and malicious layouts), against bsdtar and 7-Zip's tool in the same
// run: what both extract alike, ours extracts byte for byte; what only one
// extracts, ours extracts as that one does or refuses; what neither extracts,
// ours refuses. A refusal has its prefix, says what is wrong and blames the input. Where ours
// differs on purpose, the tools' tree is read as ours writes it: macOS's
// "__MACOSX/" is left out, a name stored in a code page is compared by
// content alone, and an archive inside is the folder of what it holds.
#include <set>

#include "archive/extract.hpp"
#include "platform/unicode.hpp"
#include "test_support.hpp"

namespace torvane {
namespace {

using namespace torvane::testing;
using Tree = std::map<std::string, std::string>;

std::optional<fs::path> fixture_folder() {
  const fs::path folder = shared_fixtures() / "archives" / "libarchive";
  if (!fs::is_directory(folder)) return std::nullopt;
  return folder;
}

// The tree, files of more than 16 MiB (a sparse file of 4 GiB, say) by their size alone.
Tree small_tree_of(const fs::path& root) { return tree_of(root, std::uintmax_t{16} << 20); }

// What a tool extracts, or nothing when it fails. Neither tool is given the
// passphrase, nor waits for one.
std::optional<Tree> tool_tree(const std::string& tool, const fs::path& archive, const fs::path& out) {
  fs::create_directories(out);
  const std::string quoted = shell_quote(archive.string());
  const std::string command = tool == "bsdtar" ? "timeout 20 bsdtar -xf " + quoted + " --passphrase wrong"
                                               : "timeout 20 7zz x -y -bd -p- " + quoted + " </dev/null";
  if (!run_in(out, command)) return std::nullopt;
  return small_tree_of(out);
}

bool is_valid_utf8(const std::string& text) { return to_valid_utf8(text) == text; }

// The tools' tree as ours would be: no "__MACOSX/"; an archive inside as the
// folder of what bsdtar extracts from it.
Tree as_ours_writes_it(const Tree& tree, const fs::path& scratch) {
  Tree read;
  for (const auto& [name, contents] : tree) {
    if (name.starts_with("__MACOSX/")) continue;
    if (!name.ends_with(".zip") && !name.ends_with(".7z")) {
      read[name] = contents;
      continue;
    }
    const fs::path inner = scratch / ("inner" + std::to_string(read.size()));
    write_file(inner / "archive", contents);
    if (std::optional<Tree> held = tool_tree("bsdtar", inner / "archive", inner / "out")) {
      read[name + "/"] = "";
      for (const auto& [inside, bytes] : *held) read[name + "/" + inside] = bytes;
    } else {
      read[name] = contents;
    }
  }
  return read;
}

// Alike: the same names where the tool's name is UTF-8, the same contents for the rest.
bool alike(const Tree& ours, const Tree& theirs) {
  if (ours.size() != theirs.size()) return false;
  std::multiset<std::string> ours_unmatched, theirs_by_content;
  for (const auto& [name, contents] : theirs) {
    if (is_valid_utf8(name)) {
      const auto found = ours.find(name);
      if (found == ours.end() || found->second != contents) return false;
    } else {
      theirs_by_content.insert(contents);
    }
  }
  for (const auto& [name, contents] : ours)
    if (!theirs.contains(name)) ours_unmatched.insert(contents);
  return ours_unmatched == theirs_by_content;
}

bool has_known_prefix(const std::string& message) {
  for (const char* prefix :
       {"Failed to open archive: ", "Failed to read ZIP: ", "Failed to extract ZIP: ", "Failed to extract 7Z: "})
    if (message.starts_with(prefix) && message.size() > std::string_view(prefix).size()) return true;
  return false;
}

TEST(LibarchiveTestArchives, ExtractAsBothToolsDoOrSayWhyNot) {
  const std::optional<fs::path> folder = fixture_folder();
  if (!folder)
    GTEST_SKIP() << "libarchive's test archives not found at " << shared_fixtures() / "archives/libarchive"
                 << " (set TORVANE_FIXTURES)";
  if (!have_tool("7zz") || !have_tool("bsdtar")) GTEST_SKIP() << "7zz or bsdtar is not installed";
  std::size_t extracted = 0, refused = 0;
  for (const auto& entry : fs::directory_iterator(*folder)) {
    const std::string name = entry.path().filename();
    if (!name.starts_with("test_read_format_")) continue;
    SCOPED_TRACE(name);
    TempHome home;
    const std::optional<Tree> bsdtar = tool_tree("bsdtar", entry.path(), home.work() / "bsdtar");
    const std::optional<Tree> sevenzip = tool_tree("7zz", entry.path(), home.work() / "7zz");
    std::vector<Tree> theirs;
    for (const std::optional<Tree>& tree : {bsdtar, sevenzip})
      if (tree) theirs.push_back(as_ours_writes_it(*tree, home.work() / "scratch"));
    const fs::path destination = home.work() / "ours";
    fs::create_directories(destination);

    Status ours = extract_archive(entry.path(), destination);

    if (!ours) {
      ++refused;
      EXPECT_TRUE(has_known_prefix(ours.error())) << ours.error();
      EXPECT_EQ(ours.error().find("unspecified"), std::string::npos) << ours.error();
      // The input is at fault, not the system: damaged, unsupported or refused.
      EXPECT_NE(kind_name(ours.failure().kind), kind_name(ErrorKind::failed)) << ours.error();
      EXPECT_FALSE(theirs.size() == 2 && alike(theirs[0], theirs[1]))
          << "both tools extract it alike, ours says: " << ours.error();
      continue;
    }
    ++extracted;
    const Tree tree = small_tree_of(destination);
    EXPECT_TRUE(std::any_of(theirs.begin(), theirs.end(), [&tree](const Tree& t) { return alike(tree, t); }))
        << "ours extracts " << tree.size() << " entries, as neither tool does";
  }
  std::cout << "libarchive's test archives: " << extracted << " extracted, " << refused << " refused\n";
}

}  // namespace
}  // namespace torvane
