#include "archive/zip_entry_data.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <algorithm>
#include <string>

#include "archive/reader.hpp"

namespace torvane {
namespace {

constexpr std::size_t kBlockSize = std::size_t{1} << 18;
constexpr std::uint64_t kMaxReadAhead = std::uint64_t{2} << 20;
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::uint16_t kDataDescriptorFlag = 0x0008;
constexpr std::uint16_t kFirstDosDate = (1 << 5) | 1;  // 1 January 1980

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}
void put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

// The writer's texts already name the entry; the decoders' do not.
Error named(std::string_view name, const Error& error) {
  const std::string quoted = "\"" + std::string(name) + "\"";
  return error.message.starts_with(quoted) ? error : error.prefixed(quoted + ": ");
}

}  // namespace

// An entry's compressed bytes, from the read-ahead bytes when they lie there.
class ZipEntryReader::Input {
 public:
  Input(ZipEntryReader& reader, const ZipEntry& entry)
      : reader_(reader), position_(entry.data_offset), left_(entry.compressed_size) {}

  // The next bytes; none once the entry's data is used up.
  Result<std::span<const std::uint8_t>> next() {
    if (left_ == 0) return std::span<const std::uint8_t>();
    const std::uint64_t ahead_end = reader_.ahead_start_ + reader_.ahead_.size();
    if (position_ >= reader_.ahead_start_ && position_ + left_ <= ahead_end) {
      const std::span<const std::uint8_t> all(reader_.ahead_.data() + (position_ - reader_.ahead_start_),
                                              static_cast<std::size_t>(left_));
      left_ = 0;
      return all;
    }
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left_, reader_.input_.size()));
    Result<std::size_t> got = reader_.archive_.read(position_, std::span(reader_.input_).first(wanted));
    if (!got) return got.failure();
    if (got.value() == 0) return Error{"the archive ends inside the entry", ErrorKind::damaged};
    position_ += got.value();
    left_ -= got.value();
    return std::span<const std::uint8_t>(reader_.input_.data(), got.value());
  }

 private:
  ZipEntryReader& reader_;
  std::uint64_t position_;
  std::uint64_t left_;
};

ZipEntryReader::ZipEntryReader(const ArchiveSource& archive)
    : archive_(archive), input_(kBlockSize), output_(kBlockSize), zlib_(new z_stream{}) {
  if (inflateInit2(zlib_.get(), -MAX_WBITS) != Z_OK) zlib_.reset();
}

ZipEntryReader::~ZipEntryReader() {
  if (zlib_) inflateEnd(zlib_.get());
}

void ZipEntryReader::read_ahead(std::uint64_t begin, std::uint64_t end) {
  ahead_.clear();
  if (end <= begin || end - begin > kMaxReadAhead) return;
  ahead_.resize(static_cast<std::size_t>(end - begin));
  Result<std::size_t> got = archive_.read_fully(begin, ahead_);
  if (!got || got.value() < ahead_.size()) {
    ahead_.clear();
    return;
  }
  ahead_start_ = begin;
}

Status ZipEntryReader::read(const ZipEntry& entry, std::string_view name, const ByteSink& sink,
                            const std::stop_token& stop) {
  std::uint64_t written = 0;
  uLong crc = crc32(0, Z_NULL, 0);
  const ByteSink checked = [&](std::span<const std::uint8_t> data) -> Status {
    if (stop.stop_requested()) return Error::cancelled();
    if (data.size() > entry.size - written) return Error{"more data than the entry declares", ErrorKind::damaged};
    crc = crc32_z(crc, data.data(), data.size());
    written += data.size();
    return sink(data);
  };

  Input input(*this, entry);
  Status decoded = ok_status();
  if (entry.compressed_size == 0 && !entry.encrypted()) {
    // Some tools store an empty file as no bytes at all, whatever the method; the checks below still apply.
  } else if (entry.encrypted() || (entry.method != kZipMethodStored && entry.method != kZipMethodDeflate &&
                                   entry.method != kZipMethodDeflate64)) {
    decoded = read_with_libarchive(entry, checked);
  } else if (entry.method == kZipMethodDeflate) {
    decoded = inflate(input, checked);
  } else if (entry.method == kZipMethodDeflate64) {
    std::span<const std::uint8_t> pending;
    decoded = inflate64(
        [&](std::span<std::uint8_t> buffer) -> Result<std::size_t> {
          // Deflate64 asks for bytes into its own buffer.
          std::size_t filled = 0;
          while (filled < buffer.size()) {
            if (pending.empty()) {
              Result<std::span<const std::uint8_t>> more = input.next();
              if (!more) return more.failure();
              if (more.value().empty()) break;
              pending = more.value();
            }
            const std::size_t taken = std::min(pending.size(), buffer.size() - filled);
            std::copy_n(pending.begin(), taken, buffer.begin() + static_cast<std::ptrdiff_t>(filled));
            pending = pending.subspan(taken);
            filled += taken;
          }
          return filled;
        },
        checked);
  } else {
    for (;;) {
      Result<std::span<const std::uint8_t>> data = input.next();
      if (!data) {
        decoded = data.failure();
        break;
      }
      if (data.value().empty()) break;
      if (decoded = checked(data.value()); !decoded) break;
    }
  }
  if (!decoded) return named(name, decoded.failure());
  if (written != entry.size) return named(name, Error{"less data than the entry declares", ErrorKind::damaged});
  if (crc != entry.crc32) return named(name, Error{"CRC-32 mismatch", ErrorKind::damaged});
  return ok_status();
}

Status ZipEntryReader::inflate(Input& input, const ByteSink& sink) {
  if (!zlib_) return Error{"out of memory"};
  z_stream& stream = *zlib_;
  inflateReset(&stream);
  stream.avail_in = 0;
  // A call that fills the output may leave decoded bytes inside zlib after
  // the last input byte: only a call with room to spare proves it needs more.
  bool output_was_full = false;
  for (;;) {
    if (stream.avail_in == 0 && !output_was_full) {
      Result<std::span<const std::uint8_t>> more = input.next();
      if (!more) return more.failure();
      if (more.value().empty()) return Error{"the Deflate data ends early", ErrorKind::damaged};
      stream.next_in = const_cast<Bytef*>(more.value().data());
      stream.avail_in = static_cast<uInt>(more.value().size());
    }
    stream.next_out = output_.data();
    stream.avail_out = static_cast<uInt>(output_.size());
    const int status = ::inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = output_.size() - stream.avail_out;
    output_was_full = stream.avail_out == 0;
    if (produced > 0)
      if (Status taken = sink(std::span(output_).first(produced)); !taken) return taken;
    if (status == Z_STREAM_END) return ok_status();
    if (status != Z_OK && !(status == Z_BUF_ERROR && stream.avail_in == 0))
      return Error{stream.msg ? stream.msg : "damaged Deflate data", ErrorKind::damaged};
  }
}

// libarchive's streaming reader reads a local header and its data; ours
// carries the sizes and CRC-32 of the central directory, which are the ones
// that count, and the entry's own extra fields, which some methods need.
Status ZipEntryReader::read_with_libarchive(const ZipEntry& entry, const ByteSink& sink) {
  std::vector<std::uint8_t> extra(entry.local_extra_size);
  Result<std::size_t> got = archive_.read_fully(entry.data_offset - entry.local_extra_size, extra);
  if (!got) return got.failure();
  if (got.value() < extra.size()) return Error{"the archive ends inside the entry", ErrorKind::damaged};
  const bool zip64 = entry.size >= 0xffffffff || entry.compressed_size >= 0xffffffff;
  std::vector<std::uint8_t> kept;
  if (zip64) {
    put16(kept, kZip64Extra);
    put16(kept, 16);
    put64(kept, entry.size);
    put64(kept, entry.compressed_size);
  }
  for (std::size_t pos = 0; pos + 4 <= extra.size();) {
    const std::size_t field_size = 4 + le16(extra.data() + pos + 2);
    if (pos + field_size > extra.size()) break;
    if (le16(extra.data() + pos) != kZip64Extra)
      kept.insert(kept.end(), extra.begin() + pos, extra.begin() + pos + field_size);
    pos += field_size;
  }
  std::vector<std::uint8_t> header;
  put32(header, kLocalHeader);
  put16(header, zip64 ? 45 : 20);
  put16(header, entry.flags & ~kDataDescriptorFlag);
  put16(header, entry.method);
  put16(header, 0);
  put16(header, kFirstDosDate);
  put32(header, entry.crc32);
  put32(header, zip64 ? 0xffffffff : static_cast<std::uint32_t>(entry.compressed_size));
  put32(header, zip64 ? 0xffffffff : static_cast<std::uint32_t>(entry.size));
  put16(header, 1);
  put16(header, static_cast<std::uint16_t>(std::min<std::size_t>(kept.size(), 0xffff)));
  header.push_back('x');
  header.insert(header.end(), kept.begin(), kept.begin() + std::min<std::size_t>(kept.size(), 0xffff));

  ArchiveSource source;
  source.add_bytes(std::move(header));
  source.add_range(archive_, entry.data_offset, entry.compressed_size);
  Result<ArchiveReader> reader = ArchiveReader::open(source, ReaderFormat::zip_entry);
  if (!reader) return reader.failure();
  archive* handle = reader.value().get();
  archive_entry* read_entry = nullptr;
  if (archive_read_next_header(handle, &read_entry) != ARCHIVE_OK) return archive_failure(handle);
  // Some tools write empty LZMA entries that libarchive cannot decode; there is nothing to read.
  if (entry.size == 0) return ok_status();
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(handle, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return ok_status();
    // ARCHIVE_WARN from a data call (bad CRC, truncation) is a failure too.
    if (status != ARCHIVE_OK) return archive_failure(handle);
    if (Status taken = sink({static_cast<const std::uint8_t*>(block), size}); !taken) return taken;
  }
}

}  // namespace torvane
