#include "archive/reader.hpp"

#include <archive.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace torvane {
namespace {

bool supports(archive* handle, ReaderFormat format) {
  switch (format) {
    case ReaderFormat::seven_zip:
      return archive_read_support_format_7zip(handle) == ARCHIVE_OK;
    case ReaderFormat::zip_entry:
      return archive_read_support_format_zip_streamable(handle) == ARCHIVE_OK;
    case ReaderFormat::tar:
      // A filter whose library is missing still reads, through an external program: never wanted.
      for (auto filter : {archive_read_support_filter_gzip, archive_read_support_filter_xz,
                          archive_read_support_filter_zstd, archive_read_support_filter_bzip2})
        if (filter(handle) != ARCHIVE_OK) return false;
      return archive_read_support_format_tar(handle) == ARCHIVE_OK;
    case ReaderFormat::rar:
      return archive_read_support_format_rar(handle) == ARCHIVE_OK &&
             archive_read_support_format_rar5(handle) == ARCHIVE_OK;
  }
  return false;
}

// The handle's error: its text, or one of our own when libarchive gives none;
// damaged input unless the system failed.
Error library_failure(archive* handle) {
  const int number = archive_errno(handle);
  const char* text = archive_error_string(handle);
  std::string message = text     ? std::string(text)
                        : number ? std::system_category().message(number)
                                 : "the archive library reported an unspecified error";
  // libarchive's own errors are negative or, on Linux, EILSEQ (bad format) and EINVAL (misuse);
  // any other number is the system's.
  const bool system = number > 0 && number != EILSEQ && number != EINVAL;
  return {std::move(message), system ? ErrorKind::failed : ErrorKind::damaged};
}

}  // namespace

struct ArchiveReader::Cursor {
  static constexpr std::size_t kBlockSize = std::size_t{1} << 17;

  const ArchiveSource* source;
  std::uint64_t position = 0;
  std::vector<std::uint8_t> block = std::vector<std::uint8_t>(kBlockSize);

  static la_ssize_t read(archive* handle, void* data, const void** buffer) {
    auto* cursor = static_cast<Cursor*>(data);
    Result<std::size_t> got = cursor->source->read(cursor->position, cursor->block);
    if (!got) {
      archive_set_error(handle, EIO, "%s", got.error().c_str());
      return -1;
    }
    *buffer = cursor->block.data();
    cursor->position += got.value();
    return static_cast<la_ssize_t>(got.value());
  }

  static la_int64_t skip(archive*, void* data, la_int64_t request) {
    auto* cursor = static_cast<Cursor*>(data);
    const std::uint64_t left = cursor->source->size() - std::min(cursor->position, cursor->source->size());
    const std::uint64_t skipped =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<la_int64_t>(request, 0)), left);
    cursor->position += skipped;
    return static_cast<la_int64_t>(skipped);
  }

  static la_int64_t seek(archive*, void* data, la_int64_t offset, int whence) {
    auto* cursor = static_cast<Cursor*>(data);
    const auto size = static_cast<la_int64_t>(cursor->source->size());
    const la_int64_t base = whence == SEEK_SET   ? 0
                            : whence == SEEK_CUR ? static_cast<la_int64_t>(cursor->position)
                                                 : size;
    const la_int64_t target = base + offset;
    if (target < 0) return ARCHIVE_FATAL;
    cursor->position = static_cast<std::uint64_t>(target);
    return target;
  }
};

void ArchiveSource::add_piece(Piece piece) {
  if (piece.size == 0) return;
  piece.start = size_;
  size_ += piece.size;
  pieces_.push_back(std::move(piece));
}

void ArchiveSource::add_file_range(std::shared_ptr<const UniqueFd> file, std::uint64_t offset, std::uint64_t size) {
  add_piece({0, size, std::move(file), nullptr, offset});
}

void ArchiveSource::add_bytes(std::vector<std::uint8_t> bytes) {
  const std::uint64_t size = bytes.size();
  add_piece({0, size, nullptr, std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)), 0});
}

void ArchiveSource::add_range(const ArchiveSource& other, std::uint64_t offset, std::uint64_t size) {
  const std::uint64_t end = offset + std::min(size, other.size_ - std::min(offset, other.size_));
  for (const Piece& piece : other.pieces_) {
    const std::uint64_t from = std::max(offset, piece.start), to = std::min(end, piece.start + piece.size);
    if (from < to) add_piece({0, to - from, piece.file, piece.bytes, piece.offset + (from - piece.start)});
  }
}

Result<std::size_t> ArchiveSource::read(std::uint64_t position, std::span<std::uint8_t> buffer) const {
  auto after = std::upper_bound(pieces_.begin(), pieces_.end(), position,
                                [](std::uint64_t at, const Piece& piece) { return at < piece.start; });
  if (after == pieces_.begin() || position >= size_) return std::size_t{0};
  const Piece& piece = *std::prev(after);
  const std::uint64_t within = position - piece.start;
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), piece.size - within));
  if (piece.bytes) {
    std::memcpy(buffer.data(), piece.bytes->data() + piece.offset + within, wanted);
    return wanted;
  }
  for (;;) {
    const ssize_t got = ::pread(piece.file->get(), buffer.data(), wanted, static_cast<off_t>(piece.offset + within));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int number = errno;
      return Error{std::system_category().message(number), errno_kind(number)};
    }
    return static_cast<std::size_t>(got);
  }
}

Result<std::size_t> ArchiveSource::read_fully(std::uint64_t position, std::span<std::uint8_t> buffer) const {
  std::size_t done = 0;
  while (done < buffer.size()) {
    Result<std::size_t> got = read(position + done, buffer.subspan(done));
    if (!got) return got;
    if (got.value() == 0) break;
    done += got.value();
  }
  return done;
}

ArchiveReader::ArchiveReader(std::unique_ptr<Cursor> cursor, archive* handle)
    : cursor_(std::move(cursor)), handle_(handle) {}

ArchiveReader::ArchiveReader(ArchiveReader&& other) noexcept
    : cursor_(std::move(other.cursor_)), handle_(std::exchange(other.handle_, nullptr)) {}

ArchiveReader& ArchiveReader::operator=(ArchiveReader&& other) noexcept {
  if (this != &other) {
    if (handle_) archive_read_free(handle_);
    cursor_ = std::move(other.cursor_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

// The handle goes first: freeing it may still call the cursor.
ArchiveReader::~ArchiveReader() {
  if (handle_) archive_read_free(handle_);
}

Result<ArchiveReader> ArchiveReader::open(const ArchiveSource& source, ReaderFormat format) {
  archive* handle = archive_read_new();
  if (!handle) return Error{"out of memory"};
  ArchiveReader reader(std::make_unique<Cursor>(Cursor{&source}), handle);
  // This build of libarchive lacks the format or a filter: input of a kind not read here.
  if (!supports(handle, format)) return Error{library_failure(handle).message, ErrorKind::unsupported};
  archive_read_set_callback_data(handle, reader.cursor_.get());
  archive_read_set_read_callback(handle, &Cursor::read);
  archive_read_set_skip_callback(handle, &Cursor::skip);
  archive_read_set_seek_callback(handle, &Cursor::seek);
  // Until it has opened, a reader knows no format to ask about encryption.
  if (archive_read_open1(handle) != ARCHIVE_OK) return library_failure(handle);
  return reader;
}

Error archive_failure(archive* handle) {
  Error error = library_failure(handle);
  // No passphrase is ever given: encrypted entries are input this program does not read.
  if (error.kind == ErrorKind::damaged && archive_read_has_encrypted_entries(handle) > 0)
    error.kind = ErrorKind::unsupported;
  return error;
}

Status read_planned_header(archive* handle, archive_entry** entry) {
  const int next = archive_read_next_header(handle, entry);
  if (next == ARCHIVE_OK) return ok_status();
  if (next == ARCHIVE_EOF) return Error{"the archive changed while it was extracted", ErrorKind::damaged};
  return archive_failure(handle);
}

Utf8NamesScope::Utf8NamesScope()
    : utf8_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))),
      previous_(utf8_ ? uselocale(utf8_) : static_cast<locale_t>(0)) {}

Utf8NamesScope::~Utf8NamesScope() {
  if (!utf8_) return;
  uselocale(previous_);
  freelocale(utf8_);
}

}  // namespace torvane
