#include "intake/local_files.hpp"

#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>

#include "intake/model_files.hpp"
#include "intake/picture_check.hpp"

namespace torvane {

namespace {

// Whether a data file is a picture after all: WebKit decodes a picture by its
// content, whatever its name, so an atlas naming hero.skel as its page would
// reach WebGL too.
bool holds_picture(const OpenedFile& file) {
  std::array<std::uint8_t, 16> head{};
  const ssize_t count = ::pread(file.descriptor(), head.data(), head.size(), 0);
  return count > 0 && looks_like_picture(std::span(head).first(static_cast<std::size_t>(count)));
}

}  // namespace

LocalFileAccess open_for_page(const FileRoots& roots, const std::string& path) {
  const auto kind = model_file_kind(std::filesystem::path(path).filename().string());
  if (!kind) return Error{"not a file a model uses", ErrorKind::refused};
  LocalFileAccess access = roots.open(path);
  if (!access || (kind != ModelFileKind::picture && !holds_picture(access.value()))) return access;
  // Whatever the check found, the page is told the file is no picture it can have.
  if (auto decoded = check_picture(access.value().descriptor()); !decoded)
    return Error{decoded.error(), ErrorKind::damaged};
  return access;
}

}  // namespace torvane
