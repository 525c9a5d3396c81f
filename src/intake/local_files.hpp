#pragma once
// What the page gets of a local file under /@fs/: inside the granted roots
// (file_roots.hpp), only a file a model can use (model_files.hpp), and a
// picture, by its name or by its content, only once it decodes
// (picture_check.hpp).
#include <string>

#include "intake/file_roots.hpp"

namespace torvane {

// From any thread; reads the disk, a picture whole, so not on the main loop.
LocalFileAccess open_for_page(const FileRoots& roots, const std::string& path);

}  // namespace torvane
