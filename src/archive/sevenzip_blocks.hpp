#pragma once
// Where a 7z archive's blocks ("folders") begin in its list of entries, read
// from the archive's own header. libarchive does not say, and a fresh reader
// can start at any block without decoding the ones before it, so independent
// blocks can be extracted in parallel. Only scheduling depends on this: the
// entries themselves are still read by libarchive.
#include <cstddef>
#include <filesystem>
#include <vector>

#include "result.hpp"

namespace torvane {

// The index of the first entry of every block, ascending; entries without
// data (folders, empty files) belong to no block. An error for anything this
// reader does not understand (an encrypted header, for one).
Result<std::vector<std::size_t>> sevenzip_block_starts(const std::filesystem::path& archive_file);

}  // namespace torvane
