#include "resources/embedded.hpp"

#include <algorithm>

#include <brotli/decode.h>

namespace torvane::resources {

const EmbeddedResource* find(std::span<const EmbeddedResource> table, std::string_view path) {
  auto it = std::find_if(table.begin(), table.end(), [&](const EmbeddedResource& r) { return r.path == path; });
  return it == table.end() ? nullptr : &*it;
}

Result<std::string> decompress(const EmbeddedResource& resource) {
  std::string out(resource.original_size, '\0');
  size_t size = out.size();
  auto status = BrotliDecoderDecompress(resource.size, resource.data, &size, reinterpret_cast<uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != resource.original_size)
    return Error{"embedded resource " + std::string(resource.path) + " is damaged"};
  return out;
}

}  // namespace torvane::resources
