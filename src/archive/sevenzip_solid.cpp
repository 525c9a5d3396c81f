#include "archive/sevenzip_solid.hpp"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace torvane {
namespace {

// Filters that convert aligned words by their position alone, so that a part
// that starts where the words align decodes as the whole stream would. ARM
// Thumb is not among them: its 4-byte instructions lie at 2-byte alignment and
// may straddle any cut.
struct PositionFilter {
  std::vector<std::uint8_t> method;  // 7z's id
  std::uint64_t filter;              // liblzma's
  std::uint64_t alignment;           // of the words it converts
};

const std::vector<PositionFilter>& position_filters() {
  static const std::vector<PositionFilter> filters = {
      {{0x03, 0x03, 0x02, 0x05}, LZMA_FILTER_POWERPC, 4},
      {{0x03, 0x03, 0x04, 0x01}, LZMA_FILTER_IA64, 16},
      {{0x03, 0x03, 0x05, 0x01}, LZMA_FILTER_ARM, 4},
      {{0x03, 0x03, 0x08, 0x05}, LZMA_FILTER_SPARC, 4},
  };
  return filters;
}

// The filter after LZMA2 when parts of the block decode on their own, with the
// alignment a cut needs; nothing when the block must stay whole.
std::optional<PositionFilter> cuttable_filter(const SevenZipLzma2Block& lzma2, std::uint64_t block_size) {
  if (lzma2.filter.empty()) return PositionFilter{{}, kNoFilter, 1};
  if (lzma2.filter_has_properties || lzma2.lzma2_size != block_size) return std::nullopt;
  for (const PositionFilter& filter : position_filters())
    if (filter.method == lzma2.filter) return filter;
  return std::nullopt;
}

std::uint64_t dictionary_size(std::uint8_t properties) {
  if (properties >= 40) return 0xffffffff;
  return std::uint64_t{2 | (properties & 1u)} << (properties / 2 + 11);
}

// Runs of whole LZMA2 blocks of at least `part_size` bytes, cut only where the filter's words align.
std::vector<Lzma2Part> parts_of_stream(const std::vector<Lzma2Block>& blocks, const SevenZipLzma2Block& lzma2,
                                       const PositionFilter& filter, std::uint64_t part_size) {
  std::vector<Lzma2Part> parts;
  const std::uint64_t dictionary = dictionary_size(lzma2.lzma2_properties);
  std::size_t first = 0;
  for (std::size_t next = 1; next <= blocks.size(); ++next) {
    const bool at_end = next == blocks.size();
    if (!at_end && (blocks[next].unpacked_offset - blocks[first].unpacked_offset < part_size ||
                    blocks[next].unpacked_offset % filter.alignment != 0))
      continue;
    const Lzma2Block& last = blocks[next - 1];
    std::uint64_t largest = 0;
    for (std::size_t i = first; i < next; ++i) largest = std::max(largest, blocks[i].unpacked_size);
    parts.push_back({lzma2.packed_offset + blocks[first].packed_offset,
                     last.packed_offset + last.packed_size - blocks[first].packed_offset, blocks[first].unpacked_offset,
                     last.unpacked_offset + last.unpacked_size - blocks[first].unpacked_offset,
                     static_cast<std::uint32_t>(std::min(dictionary, largest)), filter.filter});
    first = next;
  }
  return parts;
}

// The entries of a block's range: those before the next block's first go with it,
// and those before the first block with the first.
EntryRange entries_of(const SevenZipLayout& layout, std::size_t block) {
  const std::size_t begin = block == 0 ? 0 : layout.blocks[block].first_entry;
  const std::size_t end = block + 1 < layout.blocks.size() ? layout.blocks[block + 1].first_entry : layout.entry_count;
  return {begin, end};
}

std::uint32_t crc_of(std::uint32_t crc, std::span<const std::uint8_t> data) {
  return static_cast<std::uint32_t>(crc32_z(crc, data.data(), data.size()));
}

Error crc_mismatch(std::string_view name) {
  return Error{"\"" + std::string(name) + "\": its data does not match the archive's CRC", ErrorKind::damaged};
}

// Decoded bytes handed from a part's decoding thread to its writing one, a few
// buffers at a time: decoding is the one task of a part that cannot be shared,
// so it never waits for the disk or the CRCs while a core is free.
class Handoff {
 public:
  // From the decoder: false once the writer has stopped taking.
  bool put(std::span<const std::uint8_t> data) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return full_.size() < kDepth || stopped_; });
    if (stopped_) return false;
    std::vector<std::uint8_t> buffer;
    if (!spare_.empty()) {
      buffer = std::move(spare_.back());
      spare_.pop_back();
    }
    buffer.assign(data.begin(), data.end());
    full_.push_back(std::move(buffer));
    ready_.notify_one();
    return true;
  }
  void finish(Status decoded) {
    std::lock_guard lock(mutex_);
    decoded_ = std::move(decoded);
    finished_ = true;
    ready_.notify_one();
  }

  // From the writer: the next buffer, or nothing once the decoder has finished and every buffer is taken.
  std::optional<std::vector<std::uint8_t>> take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !full_.empty() || finished_; });
    if (full_.empty()) return std::nullopt;
    std::vector<std::uint8_t> buffer = std::move(full_.front());
    full_.pop_front();
    room_.notify_one();
    return buffer;
  }
  void give_back(std::vector<std::uint8_t> buffer) {
    std::lock_guard lock(mutex_);
    spare_.push_back(std::move(buffer));
  }
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    room_.notify_one();
  }
  Status decoded() const {
    std::lock_guard lock(mutex_);
    return decoded_;
  }

 private:
  static constexpr std::size_t kDepth = 2;
  mutable std::mutex mutex_;
  std::condition_variable room_, ready_;
  std::deque<std::vector<std::uint8_t>> full_;
  std::vector<std::vector<std::uint8_t>> spare_;
  bool stopped_ = false, finished_ = false;
  Status decoded_ = ok_status();
};

// Decodes the part on a thread of its own while the caller's writes what it
// decodes; on the caller's alone when no thread can be started.
Status decode_beside(const ArchiveSource& source, const Lzma2Part& part, const Lzma2Sink& write) {
  Handoff handoff;
  std::jthread decoder;
  try {
    decoder = std::jthread([&] {
      handoff.finish(decode_lzma2_part(source, part, [&](std::span<const std::uint8_t> data) {
        return handoff.put(data) ? ok_status() : Status{Error::cancelled()};
      }));
    });
  } catch (const std::system_error&) {
    return decode_lzma2_part(source, part, write);
  }
  Status written = ok_status();
  while (std::optional<std::vector<std::uint8_t>> buffer = handoff.take()) {
    if (written) written = write(*buffer);
    if (!written) handoff.stop();
    handoff.give_back(std::move(*buffer));
  }
  decoder.join();
  return written ? handoff.decoded() : written;
}

}  // namespace

SolidPlan SolidPlan::find(const ArchiveSource& source, const SevenZipLayout& layout, std::uint64_t part_size) {
  SolidPlan plan;
  for (const SevenZipLzma2Block& lzma2 : layout.lzma2_blocks) {
    const std::uint64_t block_size = layout.blocks[lzma2.block].size;
    const std::optional<PositionFilter> filter = cuttable_filter(lzma2, block_size);
    if (!filter || lzma2.stream_count == 0) continue;
    Result<std::vector<Lzma2Block>> blocks =
        read_lzma2_blocks(source, lzma2.packed_offset, lzma2.packed_size, lzma2.lzma2_size);
    if (!blocks || blocks.value().size() < 2) continue;
    std::vector<Lzma2Part> parts = parts_of_stream(blocks.value(), lzma2, *filter, part_size);
    if (parts.size() < 2) continue;

    SolidBlock block;
    block.entries = entries_of(layout, lzma2.block);
    block.info.resize(block.entries.end - block.entries.begin);
    std::uint64_t offset = 0;
    for (std::size_t s = 0; s < lzma2.stream_count; ++s) {
      const SevenZipStream& stream = layout.streams[lzma2.first_stream + s];
      block.streams.push_back(stream);
      block.stream_offsets.push_back(offset);
      block.info[stream.entry - block.entries.begin].has_data = true;
      offset += stream.size;
    }
    const std::size_t block_index = plan.blocks_.size();
    const std::size_t first_part = plan.parts_.size();
    std::vector<std::size_t> part_indices;
    std::size_t stream = 0;
    for (std::size_t p = 0; p < parts.size(); ++p) {
      const Lzma2Part& data = parts[p];
      const std::uint64_t part_end = data.unpacked_offset + data.unpacked_size;
      while (stream < block.streams.size() &&
             block.stream_offsets[stream] + block.streams[stream].size <= data.unpacked_offset &&
             block.stream_offsets[stream] < data.unpacked_offset)
        ++stream;
      // The first stream that starts here, for the part's entries.
      std::size_t starting = stream;
      while (starting < block.streams.size() && block.stream_offsets[starting] < data.unpacked_offset) ++starting;
      const std::size_t begin = p == 0                            ? block.entries.begin
                                : starting < block.streams.size() ? block.streams[starting].entry
                                                                  : block.entries.end;
      if (p > 0) plan.parts_.back().entries.end = begin;
      plan.parts_.push_back({block_index, data, {begin, block.entries.end}, stream});
      part_indices.push_back(first_part + p);
      // The stream that holds the part's last byte and runs on spans it and the parts after.
      const auto after = std::upper_bound(block.stream_offsets.begin(), block.stream_offsets.end(), part_end - 1);
      const auto last = static_cast<std::size_t>(after - block.stream_offsets.begin()) - 1;
      const std::uint64_t file_begin = block.stream_offsets[last];
      const std::uint64_t file_end = file_begin + block.streams[last].size;
      if (p + 1 < parts.size() && file_end > part_end &&
          (block.spanning.empty() || block.spanning.back().stream != last)) {
        SpanningFile spanning{last, first_part + p, {}};
        for (std::size_t q = p; q < parts.size(); ++q) {
          const std::uint64_t from = std::max(file_begin, parts[q].unpacked_offset);
          const std::uint64_t to = std::min(file_end, parts[q].unpacked_offset + parts[q].unpacked_size);
          if (from >= to) break;
          spanning.piece_sizes.push_back(to - from);
        }
        block.spanning.push_back(std::move(spanning));
      }
    }
    plan.blocks_.push_back(std::move(block));
    plan.layout_blocks_.push_back(lzma2.block);
    plan.parts_of_block_.push_back(std::move(part_indices));
  }
  return plan;
}

std::span<const std::size_t> SolidPlan::parts_of(std::size_t block) const {
  const auto found = std::find(layout_blocks_.begin(), layout_blocks_.end(), block);
  if (found == layout_blocks_.end()) return {};
  return parts_of_block_[static_cast<std::size_t>(found - layout_blocks_.begin())];
}

SolidEntry* SolidPlan::info_of(std::size_t index) {
  const auto after = std::upper_bound(blocks_.begin(), blocks_.end(), index,
                                      [](std::size_t i, const SolidBlock& block) { return i < block.entries.begin; });
  if (after == blocks_.begin()) return nullptr;
  SolidBlock& block = *(after - 1);
  return index < block.entries.end ? &block.info[index - block.entries.begin] : nullptr;
}

void SolidPlan::note_entry(std::size_t index, std::string_view name, EntryKind kind, bool anti) {
  if (SolidEntry* info = info_of(index)) {
    info->name = name;
    info->kind = kind;
    info->skipped = anti;
  }
}

// A spanning file while its pieces are written: made by the first worker to
// reach it, each piece's CRC kept, checked by the worker that finishes the last.
struct SolidWriting::Shared {
  std::mutex mutex;
  std::optional<Result<OutputFile>> file;
  std::vector<std::uint32_t> piece_crcs;
  std::atomic<std::size_t> pieces_left;
};

SolidWriting::SolidWriting(const SolidPlan& plan) : plan_(plan) {
  for (const SolidBlock& block : plan.blocks()) {
    std::vector<std::unique_ptr<Shared>>& files = shared_.emplace_back();
    for (const SpanningFile& spanning : block.spanning) {
      auto& file = files.emplace_back(std::make_unique<Shared>());
      file->piece_crcs.resize(spanning.piece_sizes.size());
      file->pieces_left = spanning.piece_sizes.size();
    }
  }
}

SolidWriting::~SolidWriting() = default;

// One part's decoded bytes, cut into the pieces of its files. Its own failures
// are worded in full and kept; the decoder's are the caller's to word.
class SolidWriting::PartWriter {
 public:
  PartWriter(SolidWriting& writing, std::size_t part, TreeWriter& writer, ExtractionRun& run)
      : writing_(writing),
        part_(writing.plan_.parts()[part]),
        part_index_(part),
        block_(writing.plan_.blocks()[part_.block]),
        writer_(writer),
        run_(run),
        stream_(part_.first_stream),
        position_(part_.data.unpacked_offset) {}

  // The entry whose data comes next: where a failure of the decoder lies.
  std::size_t current_entry() const {
    return stream_ < block_.streams.size() ? block_.streams[stream_].entry : part_.entries.end;
  }
  const std::optional<Error>& failure() const { return failure_; }

  Status take(std::span<const std::uint8_t> data) {
    Status taken = take_all(data);
    if (!taken) failure_ = taken.failure();
    return taken;
  }

  // After the part's last byte: the piece of a file that goes on in the next
  // part, and files of no bytes at the part's end.
  Status end() {
    Status ended = open_ ? finish_piece() : ok_status();
    while (ended && stream_ < block_.streams.size() && block_.streams[stream_].size == 0 &&
           block_.streams[stream_].entry < part_.entries.end) {
      ended = open();
      if (ended) ended = finish_piece();
    }
    if (!ended) failure_ = ended.failure();
    return ended;
  }

 private:
  Status take_all(std::span<const std::uint8_t> data) {
    if (run_.stop().stop_requested()) return Error::cancelled();
    while (!data.empty()) {
      if (!open_)
        if (Status opened = open(); !opened) return opened;
      const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(stream_end() - position_, data.size()));
      if (Status written = write(data.first(taken)); !written) return written;
      data = data.subspan(taken);
      position_ += taken;
      if (position_ == stream_end())
        if (Status finished = finish_piece(); !finished) return finished;
    }
    return ok_status();
  }

  std::uint64_t stream_end() const { return block_.stream_offsets[stream_] + block_.streams[stream_].size; }
  const SolidEntry& info() const { return block_.info[block_.streams[stream_].entry - block_.entries.begin]; }
  bool writes_file() const { return info().kind == EntryKind::file && !info().skipped; }

  const SpanningFile* spanning() const {
    const auto found = std::lower_bound(block_.spanning.begin(), block_.spanning.end(), stream_,
                                        [](const SpanningFile& file, std::size_t s) { return file.stream < s; });
    return found != block_.spanning.end() && found->stream == stream_ ? &*found : nullptr;
  }
  Shared& shared(const SpanningFile& file) const {
    return *writing_.shared_[part_.block][static_cast<std::size_t>(&file - block_.spanning.data())];
  }

  Status open() {
    if (stream_ >= block_.streams.size()) return Error{"the block holds more data than its files", ErrorKind::damaged};
    if (run_.stopped_before(current_entry())) return Error::cancelled();
    open_ = true;
    crc_ = 0;
    if (!writes_file()) return ok_status();  // a link's target, which the plan has read
    const SpanningFile* spanning_file = spanning();
    if (!spanning_file) {
      Result<OutputFile> file = writer_.create_file(info().name);
      if (!file) return file.failure();
      file_.emplace(std::move(file).value());
      return ok_status();
    }
    Shared& state = shared(*spanning_file);
    std::lock_guard lock(state.mutex);
    if (!state.file) state.file.emplace(writer_.create_file(info().name));
    if (!*state.file) return state.file->failure();
    Result<OutputFile> piece = state.file->value().share_from(position_ - block_.stream_offsets[stream_], writer_);
    if (!piece) return piece.failure();
    file_.emplace(std::move(piece).value());
    return ok_status();
  }

  Status write(std::span<const std::uint8_t> data) {
    if (!file_) return ok_status();
    crc_ = crc_of(crc_, data);
    if (Status written = file_->write(data); !written) return written;
    run_.progress().add_bytes(data.size());
    return ok_status();
  }

  // The stream moves on only once its piece is done, so that a failure names its entry.
  Status finish_piece() {
    Status finished = close_piece();
    if (finished) ++stream_;
    return finished;
  }

  Status close_piece() {
    open_ = false;
    if (file_) {
      Status closed = file_->finish();
      file_.reset();
      if (!closed) return closed;
    }
    const std::optional<std::uint32_t>& expected = block_.streams[stream_].crc;
    const SpanningFile* spanning_file = spanning();
    std::uint32_t crc = crc_;
    if (spanning_file) {
      Shared& state = shared(*spanning_file);
      state.piece_crcs[part_index_ - spanning_file->first_part] = crc_;
      if (state.pieces_left.fetch_sub(1, std::memory_order_acq_rel) != 1) return ok_status();
      crc = 0;
      for (std::size_t i = 0; i < state.piece_crcs.size(); ++i)
        crc = static_cast<std::uint32_t>(
            crc32_combine64(crc, state.piece_crcs[i], static_cast<z_off64_t>(spanning_file->piece_sizes[i])));
    }
    if (writes_file() && expected && *expected != crc) return crc_mismatch(info().name);
    run_.progress().add_entry();
    return ok_status();
  }

  SolidWriting& writing_;
  const SolidPart& part_;
  const std::size_t part_index_;
  const SolidBlock& block_;
  TreeWriter& writer_;
  ExtractionRun& run_;
  std::size_t stream_;
  std::uint64_t position_;
  bool open_ = false;
  std::optional<OutputFile> file_;
  std::uint32_t crc_ = 0;
  std::optional<Error> failure_;
};

void SolidWriting::write_part(std::size_t part_index, const ArchiveSource& source, TreeWriter& writer,
                              ExtractionRun& run) {
  const SolidPart& part = plan_.parts()[part_index];
  const SolidBlock& block = plan_.blocks()[part.block];
  for (std::size_t index = part.entries.begin; index < part.entries.end; ++index) {
    const SolidEntry& entry = block.info[index - block.entries.begin];
    if (entry.has_data) continue;
    if (run.stopped_before(index)) return;
    if (!entry.skipped && entry.kind == EntryKind::folder) {
      if (Status made = writer.make_folder(entry.name); !made) return run.fail(index, made.failure());
    } else if (!entry.skipped && entry.kind == EntryKind::file) {
      Result<OutputFile> file = writer.create_file(entry.name);
      if (!file) return run.fail(index, file.failure());
      if (Status made = file.value().finish(); !made) return run.fail(index, made.failure());
    }
    run.progress().add_entry();
  }
  PartWriter pieces(*this, part_index, writer, run);
  Status decoded =
      decode_beside(source, part.data, [&](std::span<const std::uint8_t> data) { return pieces.take(data); });
  if (decoded) decoded = pieces.end();
  if (decoded) return;
  const std::size_t entry = pieces.current_entry();
  if (pieces.failure()) return run.fail(entry, *pieces.failure());
  const std::string& name = block.info[std::min(entry, block.entries.end - 1) - block.entries.begin].name;
  run.fail(entry, decoded.failure().prefixed("\"" + name + "\": "));
}

}  // namespace torvane
