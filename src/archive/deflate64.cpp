#include "archive/deflate64.hpp"

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace torvane {
namespace {

constexpr std::size_t kWindowSize = 65536;
constexpr std::size_t kMaxMatch = 65538;  // length code 285: 3 + 16 extra bits
constexpr std::size_t kFlushChunk = std::size_t{1} << 18;
constexpr int kMaxCodeBits = 15;
constexpr int kFastBits = 10;

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::array<std::uint32_t, 32> kDistanceBase = {
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129,   193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                         7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// Unwinds the decoder from any depth; turned into an Error at the boundary.
struct DecodeFailure {
  Error error;
};

[[noreturn]] void damaged(const char* why) {
  throw DecodeFailure{{std::string("Deflate64 data is damaged: ") + why, ErrorKind::damaged}};
}

class BitReader {
 public:
  explicit BitReader(const ByteSource& source) : source_(source), buffer_(std::size_t{1} << 16) {}

  // The next n (at most 32) bits; bits past the end of the input read as zero,
  // and consuming them fails.
  std::uint32_t peek(int n) {
    if (count_ < n) fill();
    return static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1));
  }
  void drop(int n) {
    if (n > count_) damaged("the data ends early");
    bits_ >>= n;
    count_ -= n;
  }
  std::uint32_t take(int n) {
    std::uint32_t value = peek(n);
    drop(n);
    return value;
  }
  void align_to_byte() { drop(count_ % 8); }

 private:
  void fill() {
    while (count_ <= 56) {
      if (pos_ == end_ && !refill()) return;
      bits_ |= std::uint64_t{buffer_[pos_++]} << count_;
      count_ += 8;
    }
  }
  bool refill() {
    if (ended_) return false;
    Result<std::size_t> got = source_(buffer_);
    if (!got) throw DecodeFailure{got.failure()};
    if (got.value() == 0) {
      ended_ = true;
      return false;
    }
    pos_ = 0;
    end_ = got.value();
    return true;
  }

  const ByteSource& source_;
  std::vector<std::uint8_t> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
  std::uint64_t bits_ = 0;
  int count_ = 0;
};

// A canonical Huffman code: a table for codes of up to kFastBits bits and a
// bit-by-bit walk over the code counts for the longer ones.
class HuffmanCode {
 public:
  void build(std::span<const std::uint8_t> lengths) {
    counts_.fill(0);
    for (std::uint8_t length : lengths) ++counts_[length];
    counts_[0] = 0;
    int left = 1;
    for (int length = 1; length <= kMaxCodeBits; ++length) {
      left = (left << 1) - counts_[length];
      if (left < 0) damaged("a Huffman code is over-subscribed");
    }
    std::array<std::uint16_t, kMaxCodeBits + 2> offsets{};
    for (int length = 1; length <= kMaxCodeBits; ++length) offsets[length + 1] = offsets[length] + counts_[length];
    for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol)
      if (lengths[symbol] != 0) symbols_[offsets[lengths[symbol]]++] = static_cast<std::uint16_t>(symbol);

    fast_.fill(0);
    std::array<std::uint32_t, kMaxCodeBits + 1> next_code{};
    std::uint32_t code = 0;
    for (int length = 1; length <= kMaxCodeBits; ++length) {
      code = (code + counts_[length - 1]) << 1;
      next_code[length] = code;
    }
    for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
      int length = lengths[symbol];
      if (length == 0 || length > kFastBits) continue;
      std::uint32_t reversed = reverse(next_code[length]++, length);
      for (std::uint32_t slot = reversed; slot < fast_.size(); slot += 1u << length)
        fast_[slot] = static_cast<std::uint16_t>(symbol << 4 | length);
    }
  }

  int decode(BitReader& in) const {
    std::uint32_t bits = in.peek(kMaxCodeBits);
    if (std::uint16_t entry = fast_[bits & (fast_.size() - 1)]) {
      in.drop(entry & 15);
      return entry >> 4;
    }
    int code = 0, first = 0, index = 0;
    for (int length = 1; length <= kMaxCodeBits; ++length) {
      code |= (bits >> (length - 1)) & 1;
      int count = counts_[length];
      if (code - count < first) {
        in.drop(length);
        return symbols_[index + code - first];
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    damaged("an invalid Huffman code");
  }

 private:
  static std::uint32_t reverse(std::uint32_t code, int length) {
    std::uint32_t reversed = 0;
    for (int i = 0; i < length; ++i, code >>= 1) reversed = reversed << 1 | (code & 1);
    return reversed;
  }

  std::array<std::uint16_t, kMaxCodeBits + 1> counts_{};
  std::array<std::uint16_t, 288> symbols_{};
  std::array<std::uint16_t, 1u << kFastBits> fast_{};  // symbol << 4 | length; 0: longer code
};

// The decoded bytes: the last kWindowSize of them stay available for matches,
// the rest goes to the sink in large chunks.
class Output {
 public:
  explicit Output(const ByteSink& sink) : sink_(sink), buffer_(kWindowSize + kFlushChunk + kMaxMatch) {}

  void literal(std::uint8_t byte) {
    make_room();
    buffer_[pos_++] = byte;
    ++total_;
  }
  void match(std::size_t length, std::size_t distance) {
    if (distance > total_) damaged("a match reaches before the start of the data");
    make_room();
    std::uint8_t* to = buffer_.data() + pos_;
    const std::uint8_t* from = to - distance;
    if (distance >= length) {
      std::memcpy(to, from, length);
    } else {
      for (std::size_t i = 0; i < length; ++i) to[i] = from[i];  // overlapping: repeats the pattern
    }
    pos_ += length;
    total_ += length;
  }
  void finish() { emit(pos_); }

 private:
  void make_room() {
    if (pos_ + kMaxMatch <= buffer_.size()) return;
    emit(pos_);
    std::memmove(buffer_.data(), buffer_.data() + pos_ - kWindowSize, kWindowSize);
    pos_ = flushed_ = kWindowSize;
  }
  void emit(std::size_t end) {
    if (end == flushed_) return;
    Status written = sink_(std::span<const std::uint8_t>(buffer_.data() + flushed_, end - flushed_));
    if (!written) throw DecodeFailure{written.failure()};
    flushed_ = end;
  }

  const ByteSink& sink_;
  std::vector<std::uint8_t> buffer_;
  std::size_t pos_ = 0;
  std::size_t flushed_ = 0;
  std::size_t total_ = 0;
};

void decode_stored_block(BitReader& in, Output& out) {
  in.align_to_byte();
  std::uint32_t length = in.take(16);
  std::uint32_t complement = in.take(16);
  if (length != (~complement & 0xffff)) damaged("a stored block's length check fails");
  while (length-- > 0) out.literal(static_cast<std::uint8_t>(in.take(8)));
}

void decode_codes(BitReader& in, Output& out, const HuffmanCode& literals, const HuffmanCode& distances) {
  for (;;) {
    int symbol = literals.decode(in);
    if (symbol < 256) {
      out.literal(static_cast<std::uint8_t>(symbol));
      continue;
    }
    if (symbol == 256) return;
    std::size_t code = static_cast<std::size_t>(symbol - 257);
    if (code >= kLengthBase.size()) damaged("an invalid length code");
    std::size_t length = kLengthBase[code] + in.take(kLengthExtra[code]);
    std::size_t distance_code = static_cast<std::size_t>(distances.decode(in));
    std::size_t distance = kDistanceBase[distance_code] + in.take(kDistanceExtra[distance_code]);
    out.match(length, distance);
  }
}

const std::pair<HuffmanCode, HuffmanCode>& fixed_codes() {
  static const std::pair<HuffmanCode, HuffmanCode> codes = [] {
    std::array<std::uint8_t, 288> literal_lengths{};
    for (std::size_t i = 0; i < 288; ++i) literal_lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    std::array<std::uint8_t, 32> distance_lengths{};
    distance_lengths.fill(5);
    std::pair<HuffmanCode, HuffmanCode> built;
    built.first.build(literal_lengths);
    built.second.build(distance_lengths);
    return built;
  }();
  return codes;
}

void decode_dynamic_block(BitReader& in, Output& out) {
  static constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                    11, 4,  12, 3, 13, 2, 14, 1, 15};
  const std::size_t literal_count = in.take(5) + 257;
  const std::size_t distance_count = in.take(5) + 1;
  const std::size_t code_length_count = in.take(4) + 4;

  std::array<std::uint8_t, 288 + 32> lengths{};
  for (std::size_t i = 0; i < code_length_count; ++i)
    lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(in.take(3));
  HuffmanCode length_code;
  length_code.build(std::span(lengths.data(), kCodeLengthOrder.size()));

  const std::size_t total = literal_count + distance_count;
  std::array<std::uint8_t, 288 + 32> code_lengths{};
  std::size_t index = 0;
  while (index < total) {
    int symbol = length_code.decode(in);
    if (symbol < 16) {
      code_lengths[index++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    std::uint8_t repeated = 0;
    std::size_t repeat;
    if (symbol == 16) {
      if (index == 0) damaged("a repeat has no previous length");
      repeated = code_lengths[index - 1];
      repeat = 3 + in.take(2);
    } else if (symbol == 17) {
      repeat = 3 + in.take(3);
    } else {
      repeat = 11 + in.take(7);
    }
    if (index + repeat > total) damaged("code lengths overrun their table");
    while (repeat-- > 0) code_lengths[index++] = repeated;
  }
  if (code_lengths[256] == 0) damaged("a block has no end-of-block code");

  HuffmanCode literals, distances;
  literals.build(std::span(code_lengths.data(), literal_count));
  distances.build(std::span(code_lengths.data() + literal_count, distance_count));
  decode_codes(in, out, literals, distances);
}

}  // namespace

Status inflate64(const ByteSource& source, const ByteSink& sink) {
  try {
    BitReader in(source);
    Output out(sink);
    bool last_block = false;
    while (!last_block) {
      last_block = in.take(1) == 1;
      switch (in.take(2)) {
        case 0:
          decode_stored_block(in, out);
          break;
        case 1:
          decode_codes(in, out, fixed_codes().first, fixed_codes().second);
          break;
        case 2:
          decode_dynamic_block(in, out);
          break;
        default:
          damaged("an invalid block type");
      }
    }
    out.finish();
    return ok_status();
  } catch (const DecodeFailure& failure) {
    return failure.error;
  }
}

}  // namespace torvane
