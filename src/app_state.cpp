#include "app_state.hpp"

#include <system_error>

namespace torvane {

TempDir::TempDir(std::filesystem::path path) : path_(std::move(path)) {}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempDir::~TempDir() { release(); }

void TempDir::release() noexcept {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

void AppState::add_temp_dir(TempDir dir) {
  std::lock_guard lock(mutex_);
  temp_dirs_.push_back(std::move(dir));
}

void AppState::clear_temp_dirs() {
  std::lock_guard lock(mutex_);
  for (TempDir& dir : temp_dirs_) TempDir released = std::move(dir);  // in list order
  temp_dirs_.clear();
}

std::vector<std::filesystem::path> AppState::temp_dir_paths() const {
  std::lock_guard lock(mutex_);
  std::vector<std::filesystem::path> paths;
  for (const auto& dir : temp_dirs_) paths.push_back(dir.path());
  return paths;
}

}  // namespace torvane
