#include "intake/app_state.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string_view>
#include <system_error>

#include "platform/tree_removal.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNamePrefix = ".tmp";
constexpr std::string_view kSetAsideSuffix = "-gone";
// Workers deleting one folder: enough to keep the disk busy, few enough to
// leave the machine to others.
constexpr unsigned kDeletionWorkers = 4;
constexpr std::string_view kNameAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kNameLength = 6;
constexpr int kNameDraws = 100;
// The lock's name until it is held: a start-up elsewhere never sees it free under its real name.
constexpr const char* kNewLockName = ".torvane-lock.new";

std::string random_folder_name() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kNameAlphabet.size() - 1);
  std::string name(kNamePrefix);
  for (int i = 0; i < kNameLength; ++i) name += kNameAlphabet[pick(generator)];
  return name;
}

bool named_as_ours(std::string_view name) {
  if (name.ends_with(kSetAsideSuffix)) name.remove_suffix(kSetAsideSuffix.size());
  return name.size() == kNamePrefix.size() + kNameLength && name.starts_with(kNamePrefix) &&
         name.find_first_not_of(kNameAlphabet, kNamePrefix.size()) == std::string_view::npos;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Marks the new folder as ours: the lock file is created and locked under a
// name of its own, then renamed to the name a start-up looks for.
Result<UniqueFd> lock_folder(const fs::path& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return Error{std::system_category().message(errno)};
  UniqueFd lock(::openat(dir.get(), kNewLockName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0 ||
      ::renameat(dir.get(), kNewLockName, dir.get(), kTempDirLockName) != 0)
    return Error{std::system_category().message(errno)};
  return lock;
}

}  // namespace

Result<TempDir> TempDir::create_in(const fs::path& parent) {
  for (int draw = 0; draw < kNameDraws; ++draw) {
    fs::path folder = parent / random_folder_name();
    if (::mkdir(folder.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return Error{std::system_category().message(errno)};
    }
    TempDir made(std::move(folder));
    Result<UniqueFd> lock = lock_folder(made.path());
    if (!lock) return lock.failure();  // `made` deletes the folder
    made.lock_ = std::move(lock).value();
    return made;
  }
  return Error{"no free folder name after " + std::to_string(kNameDraws) + " draws"};
}

TempDir::TempDir(fs::path path, UniqueFd lock) : path_(std::move(path)), lock_(std::move(lock)) {}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)), lock_(std::move(other.lock_)) {
  other.path_.clear();
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    lock_ = std::move(other.lock_);
    other.path_.clear();
  }
  return *this;
}

TempDir::~TempDir() { release(); }

void TempDir::set_aside() {
  if (path_.empty() || path_.filename().string().ends_with(kSetAsideSuffix)) return;
  const fs::path aside = path_.string() + std::string(kSetAsideSuffix);
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) path_ = aside;
}

void TempDir::release() noexcept {
  if (path_.empty()) return;
  std::error_code ignored;
  std::vector<fs::path> content;
  for (fs::directory_iterator it(path_, ignored), end; !ignored && it != end; it.increment(ignored))
    if (it->path().filename() != kTempDirLockName) content.push_back(it->path());
  try {
    remove_trees(content, kDeletionWorkers);
  } catch (const std::bad_alloc&) {
  }
  fs::remove_all(path_, ignored);
  lock_.reset();
  path_.clear();
}

void remove_stale_temp_dirs(const fs::path& parent) {
  std::error_code error;
  for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
    const fs::path folder = it->path();
    if (!named_as_ours(folder.filename().string())) continue;
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat dir_info {};
    if (!dir || ::fstat(dir.get(), &dir_info) != 0 || dir_info.st_uid != ::geteuid()) continue;
    UniqueFd lock(::openat(dir.get(), kTempDirLockName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat lock_info {};
    if (!lock || ::fstat(lock.get(), &lock_info) != 0 || !S_ISREG(lock_info.st_mode)) continue;
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) continue;  // its run is alive
    // Held now; still the same folder and lock under those names?
    struct stat now {};
    if (::stat(folder.c_str(), &now) != 0 || !same_file(now, dir_info)) continue;
    if (::fstatat(dir.get(), kTempDirLockName, &now, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(now, lock_info)) continue;
    TempDir stale(folder, std::move(lock));  // deleted here, the lock last
  }
}

AppState::Extraction::~Extraction() {
  std::lock_guard lock(state_.mutex_);
  std::erase_if(state_.running_, [this](const Running& running) { return running.id == id_; });
}

AppState::Extraction AppState::begin_extraction() {
  std::lock_guard lock(mutex_);
  std::stop_source source;
  if (closed_) source.request_stop();
  running_.push_back({next_id_, source});
  return Extraction(*this, next_id_++, source.get_token());
}

void AppState::cancel_extractions() {
  std::lock_guard lock(mutex_);
  for (Running& running : running_) running.source.request_stop();
}

void AppState::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (Running& running : running_) running.source.request_stop();
  for (TempDir& dir : temp_dirs_) dir.set_aside();
}

void AppState::add_temp_dir(TempDir dir) {
  std::lock_guard lock(mutex_);
  if (closed_) dir.set_aside();
  temp_dirs_.push_back(std::move(dir));
}

void AppState::discard(TempDir dir) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      dir.set_aside();
      temp_dirs_.push_back(std::move(dir));
      return;
    }
  }
  TempDir gone = std::move(dir);
}

AppState::~AppState() { clear_temp_dirs(); }

void AppState::clear_temp_dirs() {
  std::vector<TempDir> released;
  {
    std::lock_guard lock(mutex_);
    released.swap(temp_dirs_);
  }
  for (TempDir& dir : released) TempDir gone = std::move(dir);  // in list order, outside the lock
}

std::vector<std::filesystem::path> AppState::temp_dir_paths() const {
  std::lock_guard lock(mutex_);
  std::vector<std::filesystem::path> paths;
  for (const auto& dir : temp_dirs_) paths.push_back(dir.path());
  return paths;
}

}  // namespace torvane
