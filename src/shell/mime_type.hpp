#pragma once
#include <string_view>

namespace torvane {

// The Content-Type the web view gets for a file, by its extension (any case).
// ES modules load only with a JavaScript type; everything unknown is plain bytes.
std::string_view mime_type(std::string_view path);

}  // namespace torvane
