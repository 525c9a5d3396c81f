#pragma once
// libarchive read handles for the two archive kinds, and their error texts.
#include <clocale>
#include <filesystem>
#include <memory>
#include <string>

#include "archive/extract.hpp"
#include "result.hpp"

struct archive;

namespace torvane {

struct ArchiveReadFree {
  void operator()(archive* reader) const;
};
using ArchiveReader = std::unique_ptr<archive, ArchiveReadFree>;

// A fresh reader on the file: the seekable ZIP reader (the streaming one skips
// damaged entries silently) or the 7z reader. No passphrase is ever given.
Result<ArchiveReader> open_archive_reader(const std::filesystem::path& file, ArchiveKind kind);

// The handle's error text, or one of our own when libarchive gives none.
std::string archive_error_text(archive* handle);

// libarchive converts entry names into the calling thread's locale; inside this
// scope that locale is UTF-8, so that every name survives whatever the process
// locale is.
class Utf8NamesScope {
 public:
  Utf8NamesScope();
  ~Utf8NamesScope();
  Utf8NamesScope(const Utf8NamesScope&) = delete;
  Utf8NamesScope& operator=(const Utf8NamesScope&) = delete;

 private:
  locale_t utf8_;
  locale_t previous_;
};

}  // namespace torvane
