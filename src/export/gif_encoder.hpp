#pragma once
#include <filesystem>
#include <memory>

#include "export/encoder.hpp"

namespace torvane::exports {

// One palette for the whole clip, taken from every frame: the frames go to
// the palette's histogram as they come and, as sent, into an unnamed spool
// file (removed when closed, even if the program dies); finishing reads them
// back and maps each onto the palette. Transparency is one reserved entry,
// for pixels under half opaque.
Result<std::unique_ptr<Encoder>> open_gif(const ExportSettings& settings, const std::filesystem::path& path,
                                          const std::filesystem::path& spool_folder);

}  // namespace torvane::exports
