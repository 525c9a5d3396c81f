#pragma once
// The front end's files, stored Brotli-compressed inside the program by the
// build (see embed.cpp) and served decompressed.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace torvane::resources {

struct EmbeddedResource {
  std::string_view path;  // relative to the front end's root, "/"-separated
  const unsigned char* data;
  std::size_t size;
  std::size_t original_size;
};

// The viewer's page, modules and vendor libraries.
std::span<const EmbeddedResource> viewer_resources();
// The shell's own page-side scripts, injected rather than served.
std::span<const EmbeddedResource> shell_scripts();

const EmbeddedResource* find(std::span<const EmbeddedResource> table, std::string_view path);
Result<std::string> decompress(const EmbeddedResource& resource);

}  // namespace torvane::resources
