#include "export/output.hpp"

#include <system_error>
#include <utility>

#include "shell/download_path.hpp"

namespace torvane::exports {

namespace {

constexpr std::size_t kMaxNameBytes = 200;

bool refused_in_names(unsigned char c) {
  return c < 0x20 || c == 0x7f || std::string_view("/\\<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

// A PNG sequence's frames, "<old>_0000.png", ..., renamed "<new>_0000.png", ...
Status rename_frames(const std::filesystem::path& folder, const std::string& old_name, const std::string& new_name) {
  if (old_name == new_name) return ok_status();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(old_name + "_")) continue;
    std::filesystem::rename(entry.path(), folder / (new_name + name.substr(old_name.size())), error);
    if (error) return Error{"cannot rename the frame " + entry.path().string() + ": " + error.message()};
  }
  if (error) return Error{"cannot list the frames in " + folder.string() + ": " + error.message()};
  return ok_status();
}

}  // namespace

std::string safe_file_name(std::string_view base) {
  std::string name(base.substr(0, std::min(base.size(), kMaxNameBytes)));
  if (name.size() < base.size())
    while (!name.empty() && is_utf8_continuation(base[name.size()])) name.pop_back();
  for (char& c : name)
    if (refused_in_names(static_cast<unsigned char>(c))) c = '_';
  if (name.find_first_not_of('.') == std::string::npos) name.assign(name.size(), '_');
  return name;
}

Result<StagedOutput> StagedOutput::create(const std::filesystem::path& folder, std::string base, std::string extension,
                                          bool directory) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return Error{"cannot create the folder " + folder.string() + ": " + error.message()};
  auto path = create_staging(folder, base + extension, directory);
  if (!path) return path.failure();
  return StagedOutput(folder, std::move(base), std::move(extension), directory, std::move(path).value());
}

StagedOutput::StagedOutput(std::filesystem::path folder, std::string base, std::string extension, bool directory,
                           std::filesystem::path path)
    : folder_(std::move(folder)),
      base_(std::move(base)),
      extension_(std::move(extension)),
      directory_(directory),
      path_(std::move(path)) {}

StagedOutput::StagedOutput(StagedOutput&& other) noexcept
    : folder_(std::move(other.folder_)),
      base_(std::move(other.base_)),
      extension_(std::move(other.extension_)),
      directory_(other.directory_),
      path_(std::exchange(other.path_, {})) {}

StagedOutput::~StagedOutput() { static_cast<void>(discard()); }

Result<std::filesystem::path> StagedOutput::publish() {
  std::string frames = base_;
  auto published = rename_to_unique_path(path_, folder_, base_, extension_, [&](const std::filesystem::path& to) {
    if (!directory_) return ok_status();
    auto renamed = rename_frames(path_, frames, to.filename().string());
    if (renamed) frames = to.filename().string();
    return renamed;
  });
  if (published) path_.clear();
  return published;
}

Status StagedOutput::discard() {
  if (path_.empty()) return ok_status();
  std::error_code error;
  std::filesystem::remove_all(path_, error);
  if (error) return Error{"cannot delete the unfinished export " + path_.string() + ": " + error.message()};
  path_.clear();
  return ok_status();
}

}  // namespace torvane::exports
