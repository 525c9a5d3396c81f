#pragma once
// Our own refusal of archive entries that could reach outside the extraction
// folder or that a scan could hang on, applied whatever the reader checks.
#include <string_view>

#include "result.hpp"

struct archive_entry;

namespace torvane {

// Refuses absolute names, a leading "/" or "\", drive letters and any ".."
// component, splitting on both "/" and "\" ("\" climbs on Windows).
// Also refuses names nested more than 256 folders deep.
Status check_entry_name(std::string_view name);

// Regular files and folders pass; a symbolic link passes only when its target
// stays inside the extraction folder. Hard links, FIFOs, devices and sockets
// are refused.
Status check_entry_type(archive_entry* entry);

}  // namespace torvane
