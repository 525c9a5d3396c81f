#pragma once
// libarchive read handles on bytes we choose (ranges of the archive file and
// bytes of our own), and their error texts.
#include <clocale>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/result.hpp"

struct archive;

namespace torvane {

// What a reader reads: pieces of a file and of memory, one after the other.
class ArchiveSource {
 public:
  explicit ArchiveSource(int fd) : fd_(fd) {}

  void add_file_range(std::uint64_t offset, std::uint64_t size);
  void add_bytes(std::vector<std::uint8_t> bytes);
  std::uint64_t size() const { return size_; }

  // The bytes at `position`, at most `buffer.size()`, read into `buffer`; none at the end.
  Result<std::size_t> read(std::uint64_t position, std::span<std::uint8_t> buffer) const;

 private:
  struct Piece {
    std::uint64_t start;  // in the source
    std::uint64_t size;
    std::uint64_t file_offset;
    std::vector<std::uint8_t> bytes;  // the piece itself when it is not the file's
  };
  int fd_;
  std::vector<Piece> pieces_;
  std::uint64_t size_ = 0;
};

enum class ReaderFormat {
  seven_zip,
  zip_entry,  // one ZIP local header and its data, read as a stream
};

// A fresh reader on `source`, which must outlive it. No passphrase is ever given.
class ArchiveReader {
 public:
  static Result<ArchiveReader> open(const ArchiveSource& source, ReaderFormat format);
  ArchiveReader(ArchiveReader&&) noexcept;
  ArchiveReader& operator=(ArchiveReader&&) noexcept;
  ~ArchiveReader();

  archive* get() const { return handle_; }

 private:
  struct Cursor;
  ArchiveReader(std::unique_ptr<Cursor> cursor, archive* handle);

  std::unique_ptr<Cursor> cursor_;
  archive* handle_;
};

// The error of an opened reader's handle: its text, or one of our own when
// libarchive gives none; damaged input unless the system failed or an entry
// is encrypted (no passphrase is ever given, so that is input this program
// does not read).
Error archive_failure(archive* handle);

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
