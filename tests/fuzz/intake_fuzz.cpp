// The whole intake of an archive, extraction and scan, on arbitrary bytes
// saved as a .zip file: the kind of archive comes from the bytes.
//
// The process keeps one folder of its own, holding "input" (the archive file),
// "tmp", which TMPDIR names so that every extraction folder is made there, and
// "sentinel", a bait beside it with a model in it, which links in archives
// name (the seeds lead there). After each call, and again after the
// extraction folders are cleared, the folder is checked: an extraction that
// fails or is cleared leaves nothing, no link in it leads out, the scan lists
// nothing outside it, and nothing is ever written beside it: the sentinel
// stays as it was.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../cpp/recording_sink.hpp"
#include "fuzz_temp_dir.hpp"
#include "intake/app_state.hpp"
#include "intake/intake.hpp"
#include "platform/unicode.hpp"

namespace {

namespace fs = std::filesystem;
using torvane::fuzz::fail;

const torvane::fuzz::FuzzTempDir* base = nullptr;

fs::path input_folder() { return base->path() / "input"; }
fs::path temp_folder() { return base->path() / "tmp"; }
fs::path sentinel_folder() { return base->path() / "sentinel"; }

// Every path below `folder`, links not followed, with the size of each file.
std::set<std::pair<std::string, std::uintmax_t>> listing_of(const fs::path& folder) {
  std::set<std::pair<std::string, std::uintmax_t>> listing;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
    listing.emplace(entry.path().lexically_relative(folder), entry.is_regular_file() ? entry.file_size() : 0);
  return listing;
}
const std::set<std::pair<std::string, std::uintmax_t>>* sentinel_listing = nullptr;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

void expect_names(const fs::path& folder, const std::set<std::string>& expected, const char* when) {
  if (names_in(folder) != expected) fail(std::string("unexpected entries in ") + folder.string() + " " + when);
}

// No link the extraction made may lead out of the extraction folder.
void check_links_stay_inside(const fs::path& extraction_folder) {
  const fs::path inside = fs::canonical(extraction_folder);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(extraction_folder)) {
    if (!entry.is_symlink()) continue;
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(entry.path(), error);
    if (error) continue;  // a cycle of links leads nowhere
    const auto [mismatch, rest] = std::mismatch(inside.begin(), inside.end(), resolved.begin(), resolved.end());
    if (mismatch != inside.end()) fail("link " + entry.path().string() + " leads out to " + resolved.string());
  }
}

bool is_extraction_failure(const std::string& message) {
  for (const char* prefix : {"Failed to open archive: ", "Failed to read ZIP: ", "Failed to extract ZIP: ",
                             "Failed to extract 7Z: ", "Failed to extract TAR: ", "Failed to extract RAR: "})
    if (message.starts_with(prefix)) return true;
  return false;
}

void open_archive(const fs::path& archive) {
  torvane::AppState state;
  torvane::testing::RecordingSink sink;
  const auto result = torvane::handle_dropped_path(archive.string(), sink, state);

  // The extraction's own reports ("extraction") may come between the two.
  auto events = sink.events();
  std::erase_if(events, [](const auto& event) { return event.name != "progress"; });
  if (events != std::vector<torvane::testing::RecordedEvent>{{"progress", true}, {"progress", false}})
    fail("progress was not one true and then one false");

  const std::vector<fs::path> folders = state.temp_dir_paths();
  if (!result && is_extraction_failure(result.error())) {
    if (!folders.empty()) fail("a failed extraction was listed: " + result.error());
    expect_names(temp_folder(), {}, "after a failed extraction");
  } else {
    if (folders.size() != 1 || folders.front().parent_path() != temp_folder())
      fail("an extraction was not listed once, in the temporary folder");
    const std::string name = folders.front().filename();
    if (name.size() != 10 || !name.starts_with(".tmp")) fail("extraction folder named " + name);
    check_links_stay_inside(folders.front());
  }
  if (result) {
    (void)torvane::to_json(result.value()).dump();  // throws on text that is not UTF-8
    const std::string inside = torvane::to_valid_utf8(folders.front().string()) + "/";
    for (const auto& [key, scenes] : result.value())
      if (!key.starts_with(inside)) fail("key outside the extraction folder: " + key);
  }
  expect_names(base->path(), {"input", "sentinel", "tmp"}, "after an extraction");
  expect_names(input_folder(), {archive.filename()}, "after an extraction");
  if (listing_of(sentinel_folder()) != *sentinel_listing) fail("the sentinel beside the temporary folder changed");

  state.clear_temp_dirs();
  expect_names(temp_folder(), {}, "after the extraction folders were cleared");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static const torvane::fuzz::FuzzTempDir folder("intake");
  base = &folder;
  fs::create_directory(input_folder());
  fs::create_directory(temp_folder());
  fs::create_directories(sentinel_folder() / "hero");
  std::ofstream(sentinel_folder() / "hero" / "hero.moc3") << "a model outside the extraction folder";
  static const auto listing = listing_of(sentinel_folder());
  sentinel_listing = &listing;
  setenv("TMPDIR", temp_folder().c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path archive = input_folder() / "archive.zip";
  std::ofstream(archive, std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  open_archive(archive);
  fs::remove(archive);
  return 0;
}
