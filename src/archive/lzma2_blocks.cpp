#include "archive/lzma2_blocks.hpp"

#include <lzma.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace torvane {
namespace {

constexpr std::size_t kInputSize = std::size_t{1} << 16;
constexpr std::size_t kOutputSize = std::size_t{1} << 17;

// What a chunk's header says: its control byte's meaning and its sizes.
struct Chunk {
  std::uint64_t header_size;
  std::uint64_t packed_size;    // after the header
  std::uint64_t unpacked_size;  // 0 for the end marker
  bool resets_dictionary;
};

Result<Chunk> read_chunk(const ArchiveSource& source, std::uint64_t position, std::uint64_t end) {
  std::array<std::uint8_t, 6> header{};
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(header.size(), end - position));
  std::size_t got = 0;
  while (got < wanted) {
    Result<std::size_t> read = source.read(position + got, std::span(header).subspan(got, wanted - got));
    if (!read) return read.failure();
    if (read.value() == 0) break;
    got += read.value();
  }
  const std::uint8_t control = got > 0 ? header[0] : 0xff;
  const auto big_endian = [&](std::size_t at) { return std::uint64_t{header[at]} << 8 | header[at + 1]; };
  if (got >= 1 && control == 0x00) return Chunk{1, 0, 0, false};
  if (got >= 3 && (control == 0x01 || control == 0x02)) {
    const std::uint64_t size = big_endian(1) + 1;
    return Chunk{3, size, size, control == 0x01};
  }
  const std::size_t lzma_header = control >= 0xc0 ? 6 : 5;
  if (control >= 0x80 && got >= lzma_header)
    return Chunk{lzma_header, big_endian(3) + 1, (std::uint64_t{control & 0x1fu} << 16 | big_endian(1)) + 1,
                 control >= 0xe0};
  return Error{"the LZMA2 stream is damaged", ErrorKind::damaged};
}

Error decoder_failure(lzma_ret status) {
  switch (status) {
    case LZMA_MEM_ERROR:
      return Error{"out of memory"};
    case LZMA_BUF_ERROR:
      return Error{"the compressed data ends early", ErrorKind::damaged};
    default:
      return Error{"the compressed data is damaged", ErrorKind::damaged};
  }
}

}  // namespace

Result<std::vector<Lzma2Block>> read_lzma2_blocks(const ArchiveSource& source, std::uint64_t offset,
                                                  std::uint64_t packed_size, std::uint64_t unpacked_size) {
  std::vector<Lzma2Block> blocks;
  std::uint64_t position = 0, unpacked = 0;
  while (position < packed_size) {
    Result<Chunk> chunk = read_chunk(source, offset + position, offset + packed_size);
    if (!chunk) return chunk.failure();
    if (chunk.value().unpacked_size == 0) break;  // the end marker
    if (chunk.value().resets_dictionary) {
      if (!blocks.empty()) blocks.back().packed_size = position - blocks.back().packed_offset;
      blocks.push_back({position, 0, unpacked, 0});
    } else if (blocks.empty()) {
      return Error{"the LZMA2 stream does not start with a dictionary reset", ErrorKind::damaged};
    }
    position += chunk.value().header_size + chunk.value().packed_size;
    unpacked += chunk.value().unpacked_size;
    blocks.back().unpacked_size += chunk.value().unpacked_size;
  }
  if (position > packed_size || unpacked != unpacked_size)
    return Error{"the LZMA2 chunks do not add up", ErrorKind::damaged};
  if (!blocks.empty()) blocks.back().packed_size = packed_size - blocks.back().packed_offset;
  return blocks;
}

Status decode_lzma2_part(const ArchiveSource& source, const Lzma2Part& part, const Lzma2Sink& sink) {
  lzma_options_lzma lzma2{};
  if (lzma_lzma_preset(&lzma2, LZMA_PRESET_DEFAULT)) return Error{"the LZMA2 decoder cannot be set up"};
  lzma2.dict_size = std::max<std::uint32_t>(part.dictionary_size, LZMA_DICT_SIZE_MIN);
  // A position filter's offsets wrap at 32 bits, as the filter's own arithmetic does.
  lzma_options_bcj position{static_cast<std::uint32_t>(part.unpacked_offset)};
  std::vector<lzma_filter> filters;
  if (part.filter != kNoFilter) filters.push_back({part.filter, &position});
  filters.push_back({LZMA_FILTER_LZMA2, &lzma2});
  filters.push_back({LZMA_VLI_UNKNOWN, nullptr});
  lzma_stream stream = LZMA_STREAM_INIT;
  if (const lzma_ret status = lzma_raw_decoder(&stream, filters.data()); status != LZMA_OK)
    return decoder_failure(status);
  const std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> ending(&stream, lzma_end);

  std::vector<std::uint8_t> input(kInputSize), output(kOutputSize);
  std::uint64_t read = 0, decoded = 0;
  while (decoded < part.unpacked_size) {
    if (stream.avail_in == 0 && read < part.packed_size) {
      const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(input.size(), part.packed_size - read));
      Result<std::size_t> got = source.read(part.source_offset + read, std::span(input).first(wanted));
      if (!got) return got.failure();
      if (got.value() == 0) return Error{"the archive ends early", ErrorKind::damaged};
      read += got.value();
      stream.next_in = input.data();
      stream.avail_in = got.value();
    }
    const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(output.size(), part.unpacked_size - decoded));
    stream.next_out = output.data();
    stream.avail_out = room;
    // Without progress twice over (the input ran out early) liblzma answers LZMA_BUF_ERROR.
    const lzma_ret status = lzma_code(&stream, LZMA_RUN);
    const std::size_t produced = room - stream.avail_out;
    if (produced > 0) {
      decoded += produced;
      if (Status taken = sink(std::span(output).first(produced)); !taken) return taken;
    }
    if (status == LZMA_STREAM_END) break;
    if (status != LZMA_OK) return decoder_failure(status);
  }
  if (decoded < part.unpacked_size) return decoder_failure(LZMA_BUF_ERROR);
  return ok_status();
}

}  // namespace torvane
