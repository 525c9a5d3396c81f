#pragma once
// Deleting big folders fast: a few workers over the tree, since one thread
// unlinking 50,000 files takes longer than writing them did.
#include <filesystem>
#include <vector>

namespace torvane {

// Deletes each of `roots` (a folder with everything below it, or a file),
// links not followed, with up to `workers` threads sharing the folders. What
// cannot be deleted stays, silently.
void remove_trees(const std::vector<std::filesystem::path>& roots, unsigned workers);

}  // namespace torvane
