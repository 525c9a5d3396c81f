#include "commands/remembered_paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "platform/log.hpp"
#include "platform/result.hpp"
#include "platform/unique_fd.hpp"

namespace torvane {

namespace fs = std::filesystem;

namespace {

// Written beside the file and renamed over it: readers see the old file or the new one.
Status replace_file(const fs::path& file, const std::string& text) {
  const auto failed = [](const char* step) { return Error{std::string(step) + ": " + std::strerror(errno)}; };
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  std::string temp = (file.parent_path() / (file.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return failed("create");
  Status status = ok_status();
  for (std::size_t done = 0; status && done < text.size();) {
    const ssize_t count = ::write(fd, text.data() + done, text.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) status = failed("write");
    done += count > 0 ? static_cast<std::size_t>(count) : 0;
  }
  if (status && ::fsync(fd) != 0) status = failed("fsync");
  if (::close(fd) != 0 && status) status = failed("close");
  if (status && ::rename(temp.c_str(), file.c_str()) != 0) status = failed("rename");
  if (!status) ::unlink(temp.c_str());
  return status;
}

// Far more than eleven paths take: a larger file is not ours.
constexpr off_t kMostStored = 1 << 20;

// The file's text; nothing when there is no file. Opened without blocking, so that a FIFO
// cannot hold the start, and taken only when it is a regular file.
Result<std::optional<std::string>> read_stored(const fs::path& file) {
  const auto failed = [](const char* step) { return Error{std::string(step) + ": " + std::strerror(errno)}; };
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd && errno == ENOENT) return std::optional<std::string>();
  if (!fd) return failed("open");
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return failed("fstat");
  if (!S_ISREG(status.st_mode)) return Error{"not a regular file"};
  if (status.st_size > kMostStored) return Error{"larger than " + std::to_string(kMostStored) + " bytes"};
  std::string text(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t count = ::read(fd.get(), text.data() + done, text.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return failed("read");
    if (count == 0) break;
    done += static_cast<std::size_t>(count);
  }
  text.resize(done);
  return std::optional<std::string>(std::move(text));
}

bool is_absolute_path(const nlohmann::json& value) {
  return value.is_string() && fs::path(value.get<std::string>()).is_absolute();
}

// What save() writes, read back: an object whose "recent" is a list of absolute paths and
// whose "background" is one or null; null when there is no file. Anything else is an error.
Result<nlohmann::json> read_remembered(const fs::path& file) {
  auto text = read_stored(file);
  if (!text) return text.failure();
  if (!text.value()) return nlohmann::json();
  nlohmann::json stored = nlohmann::json::parse(*text.value(), nullptr, false);
  if (stored.is_discarded()) return Error{"not JSON"};
  if (!stored.is_object()) return Error{"not a JSON object"};
  if (auto recent = stored.find("recent"); recent != stored.end()) {
    if (!recent->is_array() || !std::ranges::all_of(*recent, is_absolute_path))
      return Error{"\"recent\" is not a list of absolute paths"};
  }
  if (auto background = stored.find("background");
      background != stored.end() && !background->is_null() && !is_absolute_path(*background))
    return Error{"\"background\" is not an absolute path"};
  return stored;
}

// Names tried beside the file before giving up on setting it aside.
constexpr int kAsideNames = 100;

// Renames `file` (whatever it is: a folder, a FIFO) to a name of its own beside it, stamped
// with the time, so that nothing of it is lost and the next save starts afresh.
Result<fs::path> set_aside(const fs::path& file) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", localtime_r(&now, &local));
  const std::string stem = file.filename().string() + ".unreadable-" + stamp;
  for (int attempt = 0; attempt < kAsideNames; ++attempt) {
    const fs::path aside = file.parent_path() / (attempt == 0 ? stem : stem + "-" + std::to_string(attempt));
    std::error_code error;
    if (fs::symlink_status(aside, error).type() != fs::file_type::not_found) continue;
    if (::rename(file.c_str(), aside.c_str()) != 0) return Error{std::strerror(errno)};
    return aside;
  }
  return Error{"every name beside it is taken"};
}

}  // namespace

RememberedPaths::RememberedPaths(fs::path file) : file_(std::move(file)) {
  if (file_.empty()) return;
  const auto stored = read_remembered(file_);
  if (!stored) {
    // Start-up goes on with nothing remembered; the file stays, aside, for the user to look at.
    const auto aside = set_aside(file_);
    log_line("torvane: cannot read " + file_.string() + " (" + stored.error() + "); " +
             (aside ? "set it aside as " + aside.value().string() : "left it in place: " + aside.error()) +
             "; nothing remembered");
    return;
  }
  if (stored.value().is_null()) return;
  for (const auto& path : stored.value().value("recent", nlohmann::json::array()))
    if (recent_.size() < kMostRecent) recent_.push_back(path.get<std::string>());
  if (auto background = stored.value().find("background");
      background != stored.value().end() && background->is_string())
    background_ = background->get<std::string>();
}

std::vector<std::string> RememberedPaths::recent() const {
  std::lock_guard lock(mutex_);
  return recent_;
}

std::optional<std::string> RememberedPaths::background() const {
  std::lock_guard lock(mutex_);
  if (background_.empty()) return std::nullopt;
  return background_;
}

void RememberedPaths::add_recent(const std::string& path) {
  std::lock_guard lock(mutex_);
  std::erase(recent_, path);
  recent_.insert(recent_.begin(), path);
  if (recent_.size() > kMostRecent) recent_.resize(kMostRecent);
  save();
}

void RememberedPaths::forget_recent(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (std::erase(recent_, path) > 0) save();
}

void RememberedPaths::set_background(const std::string& path) {
  std::lock_guard lock(mutex_);
  background_ = path;
  save();
}

nlohmann::json RememberedPaths::recent_listing() const {
  nlohmann::json listing = nlohmann::json::array();
  for (const auto& path : recent()) {
    std::error_code error;
    listing.push_back({{"path", path}, {"exists", fs::exists(path, error)}});
  }
  return listing;
}

void RememberedPaths::save() const {
  if (file_.empty()) return;
  const nlohmann::json stored{{"recent", recent_},
                              {"background", background_.empty() ? nlohmann::json() : nlohmann::json(background_)}};
  const Status saved = replace_file(file_, stored.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  if (!saved) log_line("torvane: could not write " + file_.string() + ": " + saved.error());
}

}  // namespace torvane
