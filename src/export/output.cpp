#include "export/output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "shell/download_path.hpp"

namespace torvane::exports {

namespace {

constexpr std::size_t kMaxNameBytes = 200;
// Another program may take a free name between the look and the creation; it would have to win every time.
constexpr int kClaimAttempts = 100;

bool refused_in_names(unsigned char c) {
  return c < 0x20 || c == 0x7f || std::string_view("/\\<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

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

Result<std::filesystem::path> claim_output(const std::filesystem::path& folder, std::string_view base,
                                           std::string_view extension, bool directory) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return Error{"cannot create the folder " + folder.string() + ": " + error.message()};
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    auto path = unique_path(folder, base, extension);
    int created =
        directory ? ::mkdir(path.c_str(), 0777) : ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (created >= 0) {
      if (!directory) ::close(created);
      return path;
    }
    if (errno != EEXIST)
      return Error{"cannot create " + path.string() + ": " + std::error_code(errno, std::generic_category()).message()};
  }
  return Error{"cannot find a free name for " + std::string(base) + std::string(extension) + " in " + folder.string()};
}

}  // namespace torvane::exports
