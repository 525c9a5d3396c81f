// The encoder module's entry, which the window looks up by name (see exports.hpp).
#include "export/service.hpp"

extern "C" __attribute__((visibility("default"))) torvane::exports::Exports* torvane_create_exports(
    const std::filesystem::path& output_folder, const std::filesystem::path& spool_folder,
    torvane::exports::Exports::Post post, torvane::exports::Exports::Saved saved) {
  return new torvane::exports::ExportService(output_folder, spool_folder, std::move(post), std::move(saved));
}
