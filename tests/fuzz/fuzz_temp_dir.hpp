#pragma once
// What the fuzz targets share: a folder of their own for the process, and a
// way to report a broken promise that libFuzzer records as a crash.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace torvane::fuzz {

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

// A fresh folder under the system's temporary folder, removed with its
// contents when the process ends normally. After a crash it stays, with the
// state that crashed.
class FuzzTempDir {
 public:
  explicit FuzzTempDir(const std::string& target) {
    std::string pattern = (std::filesystem::temp_directory_path() / ("torvane-fuzz-" + target + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) fail("cannot create a folder from " + pattern);
    path_ = pattern;
  }
  ~FuzzTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  FuzzTempDir(const FuzzTempDir&) = delete;
  FuzzTempDir& operator=(const FuzzTempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace torvane::fuzz
