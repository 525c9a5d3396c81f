#include "intake/live2d_description.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "intake/folder_listing.hpp"
#include "platform/unicode.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Extensions and the names compared with them are ASCII, so a name folded in
// ASCII alone keeps every offset, and no other letter folds to one of these.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lower;
}

struct MocName {
  std::string stem;
  bool cubism3;
};

// As the scan splits it: before the first ".moc3", else before the first ".moc".
std::optional<MocName> split_moc_name(const std::string& name) {
  const std::string lower = ascii_lower(name);
  if (const auto at = lower.find(".moc3"); at != std::string::npos) return MocName{name.substr(0, at), true};
  if (const auto at = lower.find(".moc"); at != std::string::npos) return MocName{name.substr(0, at), false};
  return std::nullopt;
}

std::optional<std::string> moc_reference(const json& description, bool cubism3) {
  const json* reference = nullptr;
  if (!description.is_object()) return std::nullopt;
  if (!cubism3) {
    auto model = description.find("model");
    if (model != description.end()) reference = &*model;
  } else if (auto files = description.find("FileReferences"); files != description.end() && files->is_object()) {
    auto moc = files->find("Moc");
    if (moc != files->end()) reference = &*moc;
  }
  if (reference == nullptr || !reference->is_string()) return std::nullopt;
  return reference->get<std::string>();
}

// Within one folder: *.model.json, model.json, index.json, then the rest; ties in byte order.
int preference(const std::string& name) {
  const std::string lower = ascii_lower(name);
  if (lower.ends_with(".model.json")) return 0;
  if (lower == "model.json") return 1;
  if (lower == "index.json") return 2;
  return 3;
}

// The whole file, or nothing when it cannot be read to its end.
std::optional<std::string> read_whole(OpenedFile file) {
  const int fd = file.release();
  std::string bytes(static_cast<std::size_t>(file.size()), '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const auto count = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (count <= 0) break;
    filled += static_cast<std::size_t>(count);
  }
  ::close(fd);
  if (filled != bytes.size()) return std::nullopt;
  return bytes;
}

// One search: what was tried, in order, with the reason each was passed over.
class Search {
 public:
  Search(const FileRoots& roots, fs::path moc, bool cubism3) : roots_(roots), moc_(std::move(moc)), cubism3_(cubism3) {}

  bool exhausted() const { return reads_ == kMaxDescriptionReads; }

  // The moc reference of the description at `path`; nothing, with the reason
  // noted, when it is no description of this kind, or was tried before.
  std::optional<std::string> reference_of(const fs::path& path) {
    if (!tried_paths_.insert(path).second) return std::nullopt;
    auto access = roots_.open(path.string());
    if (!access && access.failure().kind == ErrorKind::refused) return pass_over(path, "outside the opened folders");
    if (!access) return pass_over(path, access.error());
    OpenedFile& file = access.value();
    if (static_cast<std::size_t>(file.size()) > kMaxDescriptionBytes) return pass_over(path, "larger than 1 MiB");
    ++reads_;
    auto text = read_whole(std::move(file));
    if (!text) return pass_over(path, "could not be read");
    auto reference = moc_reference(json::parse(*text, nullptr, false), cubism3_);
    if (!reference)
      return pass_over(path, cubism3_ ? "not a Cubism 3+ model description" : "not a Cubism 2 model description");
    return reference;
  }

  // Whether `reference`, relative to the folder of the description at `path`, names the moc.
  bool names_the_moc(const fs::path& path, const std::string& reference) {
    std::error_code error;
    if (fs::equivalent(path.parent_path() / reference, moc_, error)) return true;
    pass_over(path, "describes " + reference);
    return false;
  }

  std::nullopt_t pass_over(const fs::path& path, const std::string& reason) {
    tried_.push_back(to_valid_utf8(path.string()) + " (" + reason + ")");
    return std::nullopt;
  }

  Error failure() const {
    std::string message = "no model description names it; tried ";
    for (std::size_t i = 0; i < tried_.size(); ++i) message += (i == 0 ? "" : ", ") + tried_[i];
    if (exhausted()) message += "; stopped after " + std::to_string(kMaxDescriptionReads) + " files";
    return Error{message};
  }

 private:
  const FileRoots& roots_;
  const fs::path moc_;
  const bool cubism3_;
  std::set<fs::path> tried_paths_;
  std::vector<std::string> tried_;
  std::size_t reads_ = 0;
};

// The descriptions a folder may hold for a moc of this kind, in the order they are tried.
Result<std::vector<std::string>> candidates_in(const fs::path& folder, bool cubism3) {
  auto opened = OpenFolder::open(folder.string());
  if (!opened) return opened.failure();
  auto listing = opened.value().read_entries();
  if (!listing) return listing.failure();
  std::vector<std::string> names;
  for (const FolderEntry& entry : listing.value()) {
    const std::string lower = ascii_lower(entry.name);
    if (entry.kind == EntryKind::file && lower.ends_with(cubism3 ? ".model3.json" : ".json"))
      names.push_back(entry.name);
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return std::forward_as_tuple(preference(a), a) < std::forward_as_tuple(preference(b), b);
  });
  return names;
}

}  // namespace

std::optional<std::string> described_moc(const std::string& text) {
  const json description = json::parse(text, nullptr, false);
  if (auto moc = moc_reference(description, true)) return moc;
  return moc_reference(description, false);
}

Result<std::string> find_live2d_description(const FileRoots& roots, const std::string& moc_path,
                                            const std::string& directory) {
  const fs::path moc = fs::path(moc_path).lexically_normal();
  // A directory key ends with "/", which makes the last component empty.
  fs::path top = fs::path(directory).lexically_normal();
  if (!top.has_filename()) top = top.parent_path();
  auto access = roots.open(moc.string());
  if ((!access && access.failure().kind == ErrorKind::refused) || !roots.holds(top))
    return Error{"Outside the opened folders: " + moc_path, ErrorKind::refused};
  if (!access) return access.failure().prefixed(moc_path + ": ");
  const fs::path below = moc.parent_path().lexically_relative(top);
  if (below.empty() || *below.begin() == "..")
    return Error{moc_path + " is not inside " + directory, ErrorKind::invalid};
  const auto name = split_moc_name(moc.filename().string());
  if (!name) return Error{moc_path + " is not a Live2D model", ErrorKind::unsupported};

  Search search(roots, moc, name->cubism3);
  const fs::path folder = moc.parent_path();
  const std::vector<std::string> suffixes =
      name->cubism3 ? std::vector<std::string>{".model3.json"} : std::vector<std::string>{".json", ".model.json"};
  for (const std::string& suffix : suffixes) {
    const fs::path path = folder / (name->stem + suffix);
    if (search.reference_of(path)) return path.string();
  }

  for (fs::path at = folder; roots.holds(at); at = at.parent_path()) {
    auto names = candidates_in(at, name->cubism3);
    if (!names) search.pass_over(at / "", names.error());
    for (const std::string& candidate : names ? names.value() : std::vector<std::string>{}) {
      if (search.exhausted()) return search.failure();
      const fs::path path = at / candidate;
      auto reference = search.reference_of(path);
      if (reference && search.names_the_moc(path, *reference)) return path.string();
    }
    if (at == at.parent_path()) break;  // the file system's root
  }
  return search.failure();
}

}  // namespace torvane
