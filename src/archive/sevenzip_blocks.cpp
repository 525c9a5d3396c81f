#include "archive/sevenzip_blocks.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

namespace torvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

enum Property : std::uint8_t {
  kEnd = 0x00,
  kHeader = 0x01,
  kArchiveProperties = 0x02,
  kAdditionalStreamsInfo = 0x03,
  kMainStreamsInfo = 0x04,
  kFilesInfo = 0x05,
  kPackInfo = 0x06,
  kUnpackInfo = 0x07,
  kSubStreamsInfo = 0x08,
  kSize = 0x09,
  kCrc = 0x0a,
  kFolder = 0x0b,
  kCodersUnpackSize = 0x0c,
  kNumUnpackStream = 0x0d,
  kEmptyStream = 0x0e,
  kEncodedHeader = 0x17,
};

constexpr std::size_t kMaxHeaderSize = std::size_t{64} << 20;

struct Malformed {
  std::string why;
};

class HeaderReader {
 public:
  explicit HeaderReader(const Bytes& bytes) : bytes_(bytes) {}

  std::uint8_t byte() {
    if (pos_ >= bytes_.size()) throw Malformed{"the header ends early"};
    return bytes_[pos_++];
  }
  // 7z's variable-length number: the leading one bits of the first byte count the bytes that follow.
  std::uint64_t number() {
    const std::uint8_t first = byte();
    std::uint64_t value = 0;
    std::uint8_t mask = 0x80;
    for (int i = 0; i < 8; ++i, mask >>= 1) {
      if ((first & mask) == 0) return value | (static_cast<std::uint64_t>(first & (mask - 1)) << (8 * i));
      value |= static_cast<std::uint64_t>(byte()) << (8 * i);
    }
    return value;
  }
  std::size_t count() {
    const std::uint64_t value = number();
    if (value > bytes_.size()) throw Malformed{"a count exceeds the header"};
    return static_cast<std::size_t>(value);
  }
  void skip(std::uint64_t size) {
    if (size > bytes_.size() - pos_) throw Malformed{"the header ends early"};
    pos_ += static_cast<std::size_t>(size);
  }
  void expect(std::uint8_t id) {
    if (byte() != id) throw Malformed{"unexpected header structure"};
  }
  std::vector<bool> bits(std::size_t n) {
    std::vector<bool> set(n);
    std::uint8_t current = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (i % 8 == 0) current = byte();
      set[i] = (current & (0x80 >> (i % 8))) != 0;
    }
    return set;
  }
  std::vector<bool> defined_bits(std::size_t n) {
    if (byte() != 0) return std::vector<bool>(n, true);
    return bits(n);
  }
  void skip_digests(std::size_t n) {
    for (bool defined : defined_bits(n))
      if (defined) skip(4);
  }

 private:
  const Bytes& bytes_;
  std::size_t pos_ = 0;
};

struct Coder {
  Bytes id;
  Bytes properties;
};

struct Folder {
  std::vector<Coder> coders;
  std::uint64_t unpack_size = 0;  // of its first output stream: all of it for a one-coder block
  bool has_crc = false;
  std::size_t unpack_streams = 1;
};

struct StreamsInfo {
  std::uint64_t pack_pos = 0;
  std::vector<std::uint64_t> pack_sizes;
  std::vector<Folder> folders;
};

void read_pack_info(HeaderReader& in, StreamsInfo& info) {
  info.pack_pos = in.number();
  const std::size_t streams = in.count();
  for (std::uint8_t id = in.byte(); id != kEnd; id = in.byte()) {
    if (id == kSize) {
      for (std::size_t i = 0; i < streams; ++i) info.pack_sizes.push_back(in.number());
    } else if (id == kCrc) {
      in.skip_digests(streams);
    } else {
      throw Malformed{"unexpected pack information"};
    }
  }
}

Folder read_folder(HeaderReader& in, std::size_t& out_streams) {
  Folder folder;
  std::size_t in_streams = 0;
  out_streams = 0;
  const std::size_t coders = in.count();
  for (std::size_t c = 0; c < coders; ++c) {
    const std::uint8_t flags = in.byte();
    if (flags & 0x80) throw Malformed{"alternative coder methods"};
    Coder coder;
    for (int i = 0; i < (flags & 0x0f); ++i) coder.id.push_back(in.byte());
    if (flags & 0x10) {
      in_streams += in.count();
      out_streams += in.count();
    } else {
      in_streams += 1;
      out_streams += 1;
    }
    if (flags & 0x20) {
      const std::size_t size = in.count();
      for (std::size_t i = 0; i < size; ++i) coder.properties.push_back(in.byte());
    }
    folder.coders.push_back(std::move(coder));
  }
  if (out_streams == 0) throw Malformed{"a block without output"};
  const std::size_t bind_pairs = out_streams - 1;
  for (std::size_t i = 0; i < bind_pairs; ++i) {
    in.number();
    in.number();
  }
  if (in_streams < bind_pairs) throw Malformed{"inconsistent block streams"};
  const std::size_t packed = in_streams - bind_pairs;
  if (packed > 1)
    for (std::size_t i = 0; i < packed; ++i) in.number();
  return folder;
}

void read_unpack_info(HeaderReader& in, StreamsInfo& info) {
  in.expect(kFolder);
  const std::size_t folders = in.count();
  if (in.byte() != 0) throw Malformed{"blocks stored elsewhere"};
  std::vector<std::size_t> out_streams(folders);
  for (std::size_t f = 0; f < folders; ++f) info.folders.push_back(read_folder(in, out_streams[f]));
  in.expect(kCodersUnpackSize);
  for (std::size_t f = 0; f < folders; ++f) {
    for (std::size_t s = 0; s < out_streams[f]; ++s) {
      const std::uint64_t size = in.number();
      if (s == 0) info.folders[f].unpack_size = size;
    }
  }
  for (std::uint8_t id = in.byte(); id != kEnd; id = in.byte()) {
    if (id != kCrc) throw Malformed{"unexpected block information"};
    const std::vector<bool> defined = in.defined_bits(folders);
    for (std::size_t f = 0; f < folders; ++f) {
      info.folders[f].has_crc = defined[f];
      if (defined[f]) in.skip(4);
    }
  }
}

void read_substreams_info(HeaderReader& in, StreamsInfo& info) {
  std::uint8_t id = in.byte();
  if (id == kNumUnpackStream) {
    for (Folder& folder : info.folders) folder.unpack_streams = in.count();
    id = in.byte();
  }
  if (id == kSize) {
    for (const Folder& folder : info.folders)
      for (std::size_t s = 1; s < folder.unpack_streams; ++s) in.number();
    id = in.byte();
  }
  while (id != kEnd) {
    if (id != kCrc) throw Malformed{"unexpected stream information"};
    std::size_t digests = 0;
    for (const Folder& folder : info.folders)
      digests += (folder.unpack_streams == 1 && folder.has_crc) ? 0 : folder.unpack_streams;
    in.skip_digests(digests);
    id = in.byte();
  }
}

StreamsInfo read_streams_info(HeaderReader& in) {
  StreamsInfo info;
  for (std::uint8_t id = in.byte(); id != kEnd; id = in.byte()) {
    if (id == kPackInfo)
      read_pack_info(in, info);
    else if (id == kUnpackInfo)
      read_unpack_info(in, info);
    else if (id == kSubStreamsInfo)
      read_substreams_info(in, info);
    else
      throw Malformed{"unexpected streams information"};
  }
  return info;
}

std::vector<bool> read_empty_streams(HeaderReader& in, std::size_t& files) {
  files = in.count();
  std::vector<bool> empty(files, false);
  for (std::uint8_t id = in.byte(); id != kEnd; id = in.byte()) {
    const std::uint64_t size = in.number();
    if (id == kEmptyStream)
      empty = in.bits(files);
    else
      in.skip(size);
  }
  return empty;
}

std::vector<std::size_t> block_starts_from_header(HeaderReader& in) {
  StreamsInfo main;
  std::size_t files = 0;
  std::vector<bool> empty;
  for (std::uint8_t id = in.byte(); id != kEnd; id = in.byte()) {
    if (id == kArchiveProperties) {
      for (std::uint8_t type = in.byte(); type != 0; type = in.byte()) in.skip(in.number());
    } else if (id == kAdditionalStreamsInfo) {
      read_streams_info(in);
    } else if (id == kMainStreamsInfo) {
      main = read_streams_info(in);
    } else if (id == kFilesInfo) {
      empty = read_empty_streams(in, files);
    } else {
      throw Malformed{"unexpected header property"};
    }
  }
  std::vector<std::size_t> starts;
  std::size_t folder = 0, left_in_folder = 0;
  for (std::size_t file = 0; file < files; ++file) {
    if (empty[file]) continue;
    while (left_in_folder == 0) {
      if (folder >= main.folders.size()) throw Malformed{"more files than streams"};
      left_in_folder = main.folders[folder++].unpack_streams;
      if (left_in_folder > 0) starts.push_back(file);
    }
    --left_in_folder;
  }
  return starts;
}

Bytes read_at(std::ifstream& file, std::uint64_t offset, std::uint64_t size) {
  if (size > kMaxHeaderSize) throw Malformed{"the header is implausibly large"};
  Bytes bytes(static_cast<std::size_t>(size));
  file.seekg(static_cast<std::streamoff>(offset));
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw Malformed{"the archive ends early"};
  return bytes;
}

// An encoded header is LZMA-compressed; libarchive decodes it once it is
// wrapped as an .lzma file (properties, size, data).
Bytes decode_lzma(const Bytes& properties, std::uint64_t size, const Bytes& packed) {
  if (properties.size() != 5) throw Malformed{"unexpected LZMA properties"};
  Bytes alone(properties);
  for (int i = 0; i < 8; ++i) alone.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
  alone.insert(alone.end(), packed.begin(), packed.end());

  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
  archive_read_support_filter_lzma(reader.get());
  archive_read_support_format_raw(reader.get());
  archive_entry* entry = nullptr;
  if (archive_read_open_memory(reader.get(), alone.data(), alone.size()) != ARCHIVE_OK ||
      archive_read_next_header(reader.get(), &entry) != ARCHIVE_OK)
    throw Malformed{"the encoded header cannot be decoded"};
  Bytes header(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < header.size()) {
    const la_ssize_t got = archive_read_data(reader.get(), header.data() + done, header.size() - done);
    if (got <= 0) throw Malformed{"the encoded header cannot be decoded"};
    done += static_cast<std::size_t>(got);
  }
  return header;
}

Bytes decode_encoded_header(std::ifstream& file, HeaderReader& in) {
  const StreamsInfo info = read_streams_info(in);
  static const Bytes kLzmaId = {0x03, 0x01, 0x01};
  if (info.folders.size() != 1 || info.folders[0].coders.size() != 1 || info.folders[0].coders[0].id != kLzmaId ||
      info.pack_sizes.size() != 1)
    throw Malformed{"the header is not plain LZMA (encrypted?)"};
  if (info.folders[0].unpack_size > kMaxHeaderSize) throw Malformed{"the header is implausibly large"};
  const Bytes packed = read_at(file, 32 + info.pack_pos, info.pack_sizes[0]);
  return decode_lzma(info.folders[0].coders[0].properties, info.folders[0].unpack_size, packed);
}

}  // namespace

Result<std::vector<std::size_t>> sevenzip_block_starts(const std::filesystem::path& archive_file) {
  try {
    std::ifstream file(archive_file, std::ios::binary);
    const Bytes signature = read_at(file, 0, 32);
    static const std::uint8_t kSignature[6] = {'7', 'z', 0xbc, 0xaf, 0x27, 0x1c};
    if (std::memcmp(signature.data(), kSignature, 6) != 0) throw Malformed{"not a 7z archive"};
    std::uint64_t next_offset = 0, next_size = 0;
    for (int i = 0; i < 8; ++i) {
      next_offset |= static_cast<std::uint64_t>(signature[12 + i]) << (8 * i);
      next_size |= static_cast<std::uint64_t>(signature[20 + i]) << (8 * i);
    }
    Bytes header = read_at(file, 32 + next_offset, next_size);
    for (int nesting = 0; nesting < 4; ++nesting) {
      HeaderReader in(header);
      const std::uint8_t id = in.byte();
      if (id == kHeader) return block_starts_from_header(in);
      if (id != kEncodedHeader) throw Malformed{"unexpected header"};
      header = decode_encoded_header(file, in);
    }
    throw Malformed{"headers nested too deeply"};
  } catch (const Malformed& malformed) {
    return Error{malformed.why};
  }
}

}  // namespace torvane
