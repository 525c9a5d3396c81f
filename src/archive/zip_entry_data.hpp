#pragma once
// One ZIP entry's data, decoded and checked against its stored size and
// CRC-32. Stored and Deflate entries, nearly all there are, are read here with
// zlib, Deflate64 ones with our own decoder; libarchive decodes the other
// methods, and refuses encrypted entries with its own message, fed the entry
// alone behind a local header of ours.
#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

#include "archive/deflate64.hpp"
#include "archive/reader.hpp"
#include "archive/zip_directory.hpp"
#include "platform/result.hpp"

struct z_stream_s;

namespace torvane {

// One worker's reader: it keeps its buffers and its zlib state from entry to entry.
class ZipEntryReader {
 public:
  explicit ZipEntryReader(const ArchiveSource& archive);
  ~ZipEntryReader();
  ZipEntryReader(const ZipEntryReader&) = delete;
  ZipEntryReader& operator=(const ZipEntryReader&) = delete;

  // Reads the file's bytes [begin, end) at once, for the entries that lie in
  // them; an error here only means they are read entry by entry.
  void read_ahead(std::uint64_t begin, std::uint64_t end);

  // Hands the entry's data to `sink` in order; Error::cancelled() once
  // `stop` is requested. Errors name the entry.
  Status read(const ZipEntry& entry, std::string_view name, const ByteSink& sink, const std::stop_token& stop);

 private:
  class Input;
  Status inflate(Input& input, const ByteSink& sink);
  Status read_with_libarchive(const ZipEntry& entry, const ByteSink& sink);

  const ArchiveSource& archive_;
  std::uint64_t ahead_start_ = 0;
  std::vector<std::uint8_t> ahead_;
  std::vector<std::uint8_t> input_;
  std::vector<std::uint8_t> output_;
  std::unique_ptr<z_stream_s> zlib_;
};

}  // namespace torvane
