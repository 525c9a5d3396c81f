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
#include "platform/unique_fd.hpp"

struct archive;
struct archive_entry;

namespace torvane {

// The bytes of an archive: pieces of files and of memory, one after the
// other (the volumes of a split archive, a header of our own in place of the
// archive's). Copies share the files, which stay open while any copy lives,
// so that a reader left inside a library call never reads a closed file.
class ArchiveSource {
 public:
  void add_file_range(std::shared_ptr<const UniqueFd> file, std::uint64_t offset, std::uint64_t size);
  void add_bytes(std::vector<std::uint8_t> bytes);
  // The bytes [offset, offset + size) of `other`, as far as it has them.
  void add_range(const ArchiveSource& other, std::uint64_t offset, std::uint64_t size);
  std::uint64_t size() const { return size_; }

  // The bytes at `position`, at most `buffer.size()` and at most to the end
  // of a piece, read into `buffer`; none at the end.
  Result<std::size_t> read(std::uint64_t position, std::span<std::uint8_t> buffer) const;
  // As many bytes as `buffer` holds, fewer only at the end.
  Result<std::size_t> read_fully(std::uint64_t position, std::span<std::uint8_t> buffer) const;

 private:
  struct Piece {
    std::uint64_t start;  // in the source
    std::uint64_t size;
    std::shared_ptr<const UniqueFd> file;  // the piece's file, or none for bytes
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    std::uint64_t offset;  // in the file or the bytes
  };
  void add_piece(Piece piece);

  std::vector<Piece> pieces_;
  std::uint64_t size_ = 0;
};

enum class ReaderFormat {
  seven_zip,
  zip_entry,  // one ZIP local header and its data, read as a stream
  tar,        // plain, or compressed with gzip, xz, Zstandard or bzip2
  rar,        // RAR 4 or RAR 5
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

// The next header of an archive whose entries were planned on an earlier
// reading: an early end means the file changed since.
Status read_planned_header(archive* handle, archive_entry** entry);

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
