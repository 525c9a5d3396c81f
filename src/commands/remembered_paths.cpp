#include "commands/remembered_paths.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "platform/log.hpp"
#include "platform/result.hpp"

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

bool is_absolute_path(const nlohmann::json& value) {
  return value.is_string() && fs::path(value.get<std::string>()).is_absolute();
}

}  // namespace

RememberedPaths::RememberedPaths(fs::path file) : file_(std::move(file)) {
  if (file_.empty()) return;
  std::ifstream in(file_);
  if (!in) return;
  const nlohmann::json stored = nlohmann::json::parse(in, nullptr, false);
  if (!stored.is_object()) return;
  if (auto recent = stored.find("recent"); recent != stored.end() && recent->is_array()) {
    for (const auto& path : *recent)
      if (is_absolute_path(path) && recent_.size() < kMostRecent) recent_.push_back(path.get<std::string>());
  }
  if (auto background = stored.find("background"); background != stored.end() && is_absolute_path(*background))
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
