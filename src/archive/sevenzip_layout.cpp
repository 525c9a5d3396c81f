#include "archive/sevenzip_layout.hpp"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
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
  kAnti = 0x10,
  kAttributes = 0x15,
  kEncodedHeader = 0x17,
};

constexpr std::size_t kStartHeaderSize = 32;
constexpr std::size_t kMaxHeaderSize = std::size_t{256} << 20;

struct Malformed {
  std::string why;
};

class HeaderReader {
 public:
  explicit HeaderReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t position() const { return pos_; }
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
  std::span<const std::uint8_t> take(std::uint64_t size) {
    if (size > bytes_.size() - pos_) throw Malformed{"the header ends early"};
    const std::span<const std::uint8_t> taken = bytes_.subspan(pos_, static_cast<std::size_t>(size));
    pos_ += static_cast<std::size_t>(size);
    return taken;
  }
  void skip(std::uint64_t size) { take(size); }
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
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

void put_number(Bytes& out, std::uint64_t value) {
  out.push_back(0xff);  // eight bytes follow: simple, and the header barely grows
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put_le(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

struct Coder {
  Bytes id;
  Bytes properties;
  std::size_t in_streams = 1;
  std::size_t out_streams = 1;
};

struct BindPair {
  std::uint64_t in_index;
  std::uint64_t out_index;
};

struct Folder {
  std::vector<Coder> coders;
  std::vector<BindPair> bind_pairs;
  std::vector<std::uint64_t> packed_streams;  // in-stream indices fed from the archive
  std::vector<std::uint64_t> unpack_sizes;    // by out-stream
  std::uint64_t unpack_size = 0;              // of its one unbound out-stream: the files' data
  std::uint64_t largest_output = 0;
  std::optional<std::uint32_t> crc;
  std::size_t unpack_streams = 1;
};

struct StreamsInfo {
  std::uint64_t pack_pos = 0;
  std::vector<std::uint64_t> pack_sizes;
  std::vector<Folder> folders;
  std::vector<std::uint64_t> stream_sizes;  // of every folder's files, in order
  std::vector<std::optional<std::uint32_t>> stream_crcs;
};

std::uint32_t le32(std::span<const std::uint8_t> bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  return value;
}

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

Folder read_folder(HeaderReader& in) {
  Folder folder;
  std::size_t in_streams = 0, out_streams = 0;
  const std::size_t coders = in.count();
  for (std::size_t c = 0; c < coders; ++c) {
    const std::uint8_t flags = in.byte();
    if (flags & 0x80) throw Malformed{"alternative coder methods"};
    Coder coder;
    for (int i = 0; i < (flags & 0x0f); ++i) coder.id.push_back(in.byte());
    if (flags & 0x10) {
      coder.in_streams = in.count();
      coder.out_streams = in.count();
    }
    in_streams += coder.in_streams;
    out_streams += coder.out_streams;
    if (flags & 0x20) {
      const std::span<const std::uint8_t> properties = in.take(in.count());
      coder.properties.assign(properties.begin(), properties.end());
    }
    folder.coders.push_back(std::move(coder));
  }
  if (out_streams == 0) throw Malformed{"a block without output"};
  const std::size_t bind_pairs = out_streams - 1;
  for (std::size_t i = 0; i < bind_pairs; ++i) {
    const std::uint64_t in_index = in.number();
    folder.bind_pairs.push_back({in_index, in.number()});
  }
  if (in_streams < bind_pairs) throw Malformed{"inconsistent block streams"};
  const std::size_t packed = in_streams - bind_pairs;
  if (packed > 1) {
    for (std::size_t i = 0; i < packed; ++i) folder.packed_streams.push_back(in.number());
  } else {
    for (std::uint64_t i = 0; i < in_streams; ++i)
      if (std::none_of(folder.bind_pairs.begin(), folder.bind_pairs.end(),
                       [i](const BindPair& pair) { return pair.in_index == i; }))
        folder.packed_streams.push_back(i);
  }
  folder.unpack_sizes.resize(out_streams);
  return folder;
}

// The size of the out-stream no coder reads: the block's decoded data.
std::uint64_t main_unpack_size(const Folder& folder) {
  for (std::uint64_t i = 0; i < folder.unpack_sizes.size(); ++i)
    if (std::none_of(folder.bind_pairs.begin(), folder.bind_pairs.end(),
                     [i](const BindPair& pair) { return pair.out_index == i; }))
      return folder.unpack_sizes[i];
  throw Malformed{"a block whose streams form a loop"};
}

void read_unpack_info(HeaderReader& in, StreamsInfo& info) {
  in.expect(kFolder);
  const std::size_t folders = in.count();
  if (in.byte() != 0) throw Malformed{"blocks stored elsewhere"};
  for (std::size_t f = 0; f < folders; ++f) info.folders.push_back(read_folder(in));
  in.expect(kCodersUnpackSize);
  for (Folder& folder : info.folders) {
    for (std::uint64_t& size : folder.unpack_sizes) {
      size = in.number();
      folder.largest_output = std::max(folder.largest_output, size);
    }
    folder.unpack_size = main_unpack_size(folder);
  }
  for (std::uint8_t id = in.byte(); id != kEnd; id = in.byte()) {
    if (id != kCrc) throw Malformed{"unexpected block information"};
    const std::vector<bool> defined = in.defined_bits(folders);
    for (std::size_t f = 0; f < folders; ++f)
      if (defined[f]) info.folders[f].crc = le32(in.take(4));
  }
}

// Each folder's files: their sizes (the last one's is what the others leave)
// and CRCs (a lone file's is its folder's when the folder has one).
void read_substreams_info(HeaderReader& in, StreamsInfo& info) {
  std::uint8_t id = in.byte();
  if (id == kNumUnpackStream) {
    for (Folder& folder : info.folders) folder.unpack_streams = in.count();
    id = in.byte();
  }
  const bool sizes_listed = id == kSize;
  for (const Folder& folder : info.folders) {
    if (folder.unpack_streams == 0) continue;
    std::uint64_t left = folder.unpack_size;
    for (std::size_t s = 1; s < folder.unpack_streams; ++s) {
      if (!sizes_listed) throw Malformed{"unexpected stream information"};
      const std::uint64_t size = in.number();
      if (size > left) throw Malformed{"files larger than their block"};
      info.stream_sizes.push_back(size);
      left -= size;
    }
    info.stream_sizes.push_back(left);
  }
  if (sizes_listed) id = in.byte();
  for (const Folder& folder : info.folders)
    for (std::size_t s = 0; s < folder.unpack_streams; ++s)
      info.stream_crcs.push_back(folder.unpack_streams == 1 ? folder.crc : std::nullopt);
  while (id != kEnd) {
    if (id != kCrc) throw Malformed{"unexpected stream information"};
    std::size_t digests = 0;
    for (const Folder& folder : info.folders)
      digests += (folder.unpack_streams == 1 && folder.crc) ? 0 : folder.unpack_streams;
    const std::vector<bool> defined = in.defined_bits(digests);
    std::size_t stream = 0, digest = 0;
    for (const Folder& folder : info.folders) {
      const bool own_crc = folder.unpack_streams == 1 && folder.crc;
      for (std::size_t s = 0; s < folder.unpack_streams; ++s, ++stream) {
        if (own_crc) continue;
        if (defined[digest++]) info.stream_crcs[stream] = le32(in.take(4));
      }
    }
    id = in.byte();
  }
}

StreamsInfo read_streams_info(HeaderReader& in) {
  StreamsInfo info;
  bool substreams_read = false;
  for (std::uint8_t id = in.byte(); id != kEnd; id = in.byte()) {
    if (id == kPackInfo)
      read_pack_info(in, info);
    else if (id == kUnpackInfo)
      read_unpack_info(in, info);
    else if (id == kSubStreamsInfo)
      read_substreams_info(in, info), substreams_read = true;
    else
      throw Malformed{"unexpected streams information"};
  }
  if (!substreams_read)
    for (const Folder& folder : info.folders) {
      info.stream_sizes.push_back(folder.unpack_size);
      info.stream_crcs.push_back(folder.crc);
    }
  return info;
}

struct FilesInfo {
  std::size_t files = 0;
  std::vector<bool> empty_stream;
  std::vector<bool> anti;  // over the entries without a stream
  // Where the attributes property lies in the header, when some entries have none.
  std::size_t partial_attributes_begin = 0;
  std::size_t partial_attributes_end = 0;
  Bytes complete_attributes;  // that property with every entry's attributes, undefined ones 0
};

// Attributes for some entries only; libarchive reads the list of defined ones
// as if it followed the "external" byte, and loses its way in the header.
Bytes complete_attributes(std::span<const std::uint8_t> property, std::size_t files) {
  HeaderReader in(property);
  const std::vector<bool> defined = in.defined_bits(files);
  if (in.byte() != 0) throw Malformed{"attributes stored elsewhere"};
  Bytes values = {1, 0};  // all defined, none stored elsewhere
  for (bool is_defined : defined) {
    std::uint64_t value = 0;
    if (is_defined) {
      const std::span<const std::uint8_t> stored = in.take(4);
      for (int i = 0; i < 4; ++i) value |= static_cast<std::uint64_t>(stored[i]) << (8 * i);
    }
    put_le(values, value, 4);
  }
  return values;
}

FilesInfo read_files_info(HeaderReader& in) {
  FilesInfo info;
  info.files = in.count();
  info.empty_stream.assign(info.files, false);
  std::size_t empty_streams = 0;
  for (;;) {
    const std::size_t property_begin = in.position();
    const std::uint8_t id = in.byte();
    if (id == kEnd) break;
    const std::span<const std::uint8_t> data = in.take(in.number());
    HeaderReader property(data);
    if (id == kEmptyStream) {
      info.empty_stream = property.bits(info.files);
      empty_streams = static_cast<std::size_t>(std::count(info.empty_stream.begin(), info.empty_stream.end(), true));
    } else if (id == kAnti) {
      info.anti = property.bits(empty_streams);
    } else if (id == kAttributes && !data.empty() && data[0] == 0) {
      info.partial_attributes_begin = property_begin;
      info.partial_attributes_end = in.position();
      info.complete_attributes = complete_attributes(data, info.files);
    }
  }
  return info;
}

struct Header {
  StreamsInfo main;
  FilesInfo files;
};

Header read_header(HeaderReader& in) {
  Header header;
  for (std::uint8_t id = in.byte(); id != kEnd; id = in.byte()) {
    if (id == kArchiveProperties) {
      for (std::uint8_t type = in.byte(); type != 0; type = in.byte()) in.skip(in.number());
    } else if (id == kAdditionalStreamsInfo) {
      read_streams_info(in);
    } else if (id == kMainStreamsInfo) {
      header.main = read_streams_info(in);
    } else if (id == kFilesInfo) {
      header.files = read_files_info(in);
    } else {
      throw Malformed{"unexpected header property"};
    }
  }
  return header;
}

const Bytes kLzmaId = {0x03, 0x01, 0x01};
const Bytes kLzma2Id = {0x21};
const Bytes kPpmdId = {0x03, 0x04, 0x01};

std::uint64_t lzma2_dictionary_size(std::uint8_t properties) {
  if (properties > 40) throw Malformed{"unexpected LZMA2 properties"};
  if (properties == 40) return 0xffffffff;
  return std::uint64_t{2 | (properties & 1u)} << (properties / 2 + 11);
}

// The dictionaries and models the coders declare; a window never outgrows what it decodes.
std::uint64_t decoder_memory(const Folder& folder) {
  std::uint64_t memory = 0;
  for (const Coder& coder : folder.coders) {
    if (coder.id == kLzma2Id && coder.properties.size() == 1)
      memory += std::min(lzma2_dictionary_size(coder.properties[0]), folder.largest_output);
    else if (coder.id == kLzmaId && coder.properties.size() == 5)
      memory += std::min<std::uint64_t>(le32(std::span(coder.properties).subspan(1)), folder.largest_output);
    else if (coder.id == kPpmdId && coder.properties.size() == 5)
      memory += le32(std::span(coder.properties).subspan(1));
  }
  return memory;
}

// The coders in decoding order when they form one chain from one packed stream.
std::optional<std::vector<std::size_t>> chain_of(const Folder& folder) {
  for (const Coder& coder : folder.coders)
    if (coder.in_streams != 1 || coder.out_streams != 1) return std::nullopt;
  if (folder.packed_streams.size() != 1) return std::nullopt;
  std::vector<std::size_t> chain;
  std::uint64_t next = folder.packed_streams[0];
  while (next < folder.coders.size() && chain.size() < folder.coders.size()) {
    chain.push_back(static_cast<std::size_t>(next));
    const auto reader = std::find_if(folder.bind_pairs.begin(), folder.bind_pairs.end(),
                                     [&](const BindPair& pair) { return pair.out_index == chain.back(); });
    if (reader == folder.bind_pairs.end()) break;
    next = reader->in_index;
  }
  if (chain.size() != folder.coders.size()) return std::nullopt;
  return chain;
}

std::optional<SevenZipLzma2Block> lzma2_block_of(const Folder& folder, std::uint64_t packed_offset,
                                                 std::uint64_t packed_size) {
  const std::optional<std::vector<std::size_t>> chain = chain_of(folder);
  if (!chain || chain->size() > 2) return std::nullopt;
  const Coder& lzma2 = folder.coders[chain->front()];
  if (lzma2.id != kLzma2Id || lzma2.properties.size() != 1) return std::nullopt;
  SevenZipLzma2Block block{};
  block.packed_offset = packed_offset;
  block.packed_size = packed_size;
  block.lzma2_size = folder.unpack_sizes[chain->front()];
  block.lzma2_properties = lzma2.properties[0];
  if (chain->size() == 2) {
    const Coder& filter = folder.coders[chain->back()];
    block.filter = filter.id;
    block.filter_has_properties = !filter.properties.empty();
  }
  return block;
}

// Blocks in entry order, each file's data, and the blocks that are an LZMA2 stream.
void place_blocks(const Header& header, SevenZipLayout& layout) {
  const StreamsInfo& main = header.main;
  std::vector<std::uint64_t> pack_offsets;  // in the archive file
  std::uint64_t offset = kStartHeaderSize + main.pack_pos;
  for (std::uint64_t size : main.pack_sizes) {
    pack_offsets.push_back(offset);
    offset += size;
  }
  if (main.stream_sizes.size() != main.stream_crcs.size()) throw Malformed{"unexpected stream information"};
  std::size_t folder = 0, left_in_folder = 0, stream = 0, pack_stream = 0;
  for (std::size_t file = 0; file < header.files.files; ++file) {
    if (header.files.empty_stream[file]) continue;
    while (left_in_folder == 0) {
      if (folder >= main.folders.size()) throw Malformed{"more files than streams"};
      const Folder& next = main.folders[folder++];
      const std::size_t first_pack_stream = pack_stream;
      pack_stream += next.packed_streams.size();
      left_in_folder = next.unpack_streams;
      if (left_in_folder == 0) continue;
      if (stream + left_in_folder > main.stream_sizes.size()) throw Malformed{"more files than streams"};
      layout.blocks.push_back({file, next.largest_output, decoder_memory(next)});
      if (next.packed_streams.size() == 1 && first_pack_stream < pack_offsets.size())
        if (std::optional<SevenZipLzma2Block> lzma2 =
                lzma2_block_of(next, pack_offsets[first_pack_stream], main.pack_sizes[first_pack_stream])) {
          lzma2->block = layout.blocks.size() - 1;
          lzma2->first_stream = stream;
          lzma2->stream_count = left_in_folder;
          layout.lzma2_blocks.push_back(std::move(*lzma2));
        }
    }
    layout.streams.push_back({file, main.stream_sizes[stream], main.stream_crcs[stream]});
    ++stream;
    --left_in_folder;
  }
}

std::vector<bool> anti_items_of(const FilesInfo& files) {
  std::vector<bool> anti(files.files, false);
  std::size_t empty_index = 0;
  for (std::size_t file = 0; file < files.files; ++file) {
    if (!files.empty_stream[file]) continue;
    if (empty_index < files.anti.size() && files.anti[empty_index]) anti[file] = true;
    ++empty_index;
  }
  return anti;
}

Bytes read_at(const ArchiveSource& archive, std::uint64_t offset, std::uint64_t size) {
  if (size > kMaxHeaderSize) throw Malformed{"the header is implausibly large"};
  Bytes bytes(static_cast<std::size_t>(size));
  Result<std::size_t> got = archive.read_fully(offset, bytes);
  if (!got) throw Malformed{got.error()};
  if (got.value() < bytes.size()) throw Malformed{"the archive ends early"};
  return bytes;
}

// An encoded header is one LZMA stream.
Bytes decode_lzma(const Bytes& properties, std::uint64_t size, const Bytes& packed) {
  if (size > kMaxHeaderSize) throw Malformed{"the header is implausibly large"};
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, properties.data(), properties.size()) != LZMA_OK)
    throw Malformed{"unexpected LZMA properties"};
  std::unique_ptr<void, void (*)(void*)> options(filters[0].options, std::free);
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&stream, filters) != LZMA_OK) throw Malformed{"the encoded header cannot be decoded"};
  std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> ending(&stream, lzma_end);
  Bytes header(static_cast<std::size_t>(size));
  stream.next_in = packed.data();
  stream.avail_in = packed.size();
  stream.next_out = header.data();
  stream.avail_out = header.size();
  while (stream.avail_out > 0) {
    const lzma_ret status = lzma_code(&stream, LZMA_RUN);
    if (status == LZMA_STREAM_END) break;
    if (status != LZMA_OK || (stream.avail_out > 0 && stream.avail_in == 0))
      throw Malformed{"the encoded header cannot be decoded"};
  }
  if (stream.avail_out > 0) throw Malformed{"the encoded header cannot be decoded"};
  return header;
}

Bytes decode_encoded_header(const ArchiveSource& archive, HeaderReader& in) {
  const StreamsInfo info = read_streams_info(in);
  if (info.folders.size() != 1 || info.folders[0].coders.size() != 1 || info.folders[0].coders[0].id != kLzmaId ||
      info.pack_sizes.size() != 1)
    throw Malformed{"the header is not plain LZMA (encrypted?)"};
  const Bytes packed = read_at(archive, kStartHeaderSize + info.pack_pos, info.pack_sizes[0]);
  return decode_lzma(info.folders[0].coders[0].properties, info.folders[0].unpack_size, packed);
}

std::uint32_t crc_of(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(crc32_z(0, bytes.data(), bytes.size()));
}

// The archive's header with the complete attributes property in place of the partial one.
Bytes readable_header(const Bytes& header, const FilesInfo& files) {
  Bytes readable(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(files.partial_attributes_begin));
  readable.push_back(kAttributes);
  put_number(readable, files.complete_attributes.size());
  readable.insert(readable.end(), files.complete_attributes.begin(), files.complete_attributes.end());
  readable.insert(readable.end(), header.begin() + static_cast<std::ptrdiff_t>(files.partial_attributes_end),
                  header.end());
  return readable;
}

Bytes start_header_for(const Bytes& original, std::uint64_t file_size, const Bytes& header) {
  Bytes start(original.begin(), original.begin() + 8);
  Bytes rest;
  put_le(rest, file_size - kStartHeaderSize, 8);
  put_le(rest, header.size(), 8);
  put_le(rest, crc_of(header), 4);
  put_le(start, crc_of(rest), 4);
  start.insert(start.end(), rest.begin(), rest.end());
  return start;
}

}  // namespace

Result<SevenZipLayout> read_sevenzip_layout(const ArchiveSource& archive) {
  try {
    const Bytes signature = read_at(archive, 0, kStartHeaderSize);
    static const std::uint8_t kSignature[6] = {'7', 'z', 0xbc, 0xaf, 0x27, 0x1c};
    if (std::memcmp(signature.data(), kSignature, 6) != 0) throw Malformed{"not a 7z archive"};
    std::uint64_t next_offset = 0, next_size = 0;
    for (int i = 0; i < 8; ++i) {
      next_offset |= static_cast<std::uint64_t>(signature[12 + i]) << (8 * i);
      next_size |= static_cast<std::uint64_t>(signature[20 + i]) << (8 * i);
    }
    Bytes header = read_at(archive, kStartHeaderSize + next_offset, next_size);
    for (int nesting = 0; nesting < 4; ++nesting) {
      HeaderReader in(header);
      const std::uint8_t id = in.byte();
      if (id == kEncodedHeader) {
        header = decode_encoded_header(archive, in);
        continue;
      }
      if (id != kHeader) throw Malformed{"unexpected header"};
      const Header parsed = read_header(in);
      SevenZipLayout layout;
      layout.entry_count = parsed.files.files;
      place_blocks(parsed, layout);
      layout.anti_items = anti_items_of(parsed.files);
      if (!parsed.files.complete_attributes.empty()) {
        layout.readable_header = readable_header(header, parsed.files);
        layout.start_header = start_header_for(signature, archive.size(), layout.readable_header);
      }
      return layout;
    }
    throw Malformed{"headers nested too deeply"};
  } catch (const Malformed& malformed) {
    return Error{malformed.why, ErrorKind::damaged};
  }
}

ArchiveSource sevenzip_source(const ArchiveSource& archive, const SevenZipLayout& layout) {
  if (layout.readable_header.empty() || archive.size() < kStartHeaderSize) return archive;
  ArchiveSource source;
  source.add_bytes(layout.start_header);
  source.add_range(archive, kStartHeaderSize, archive.size() - kStartHeaderSize);
  source.add_bytes(layout.readable_header);
  return source;
}

}  // namespace torvane
