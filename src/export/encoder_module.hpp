#pragma once
// The export service as the window holds it: the encoder module, which brings
// FFmpeg's libraries, is loaded at the first export command or frame, not when
// the window opens.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "export/exports.hpp"

namespace torvane::exports {

class LazyExports final : public Exports {
 public:
  // What the service is made with once loaded (exports.hpp).
  LazyExports(std::filesystem::path output_folder, std::filesystem::path spool_folder, Post post, Saved saved);

  // A module that cannot be loaded fails every export with the reason, logged once.
  Result<std::int64_t> start(const ExportSettings& settings, std::string_view name) override;
  Status accepts_frame(std::string_view target, std::size_t bytes) override;
  void add_frame(std::string_view target, std::vector<std::uint8_t> pixels, Reply reply) override;
  void finish(std::int64_t id, Reply reply) override;
  void cancel(std::int64_t id, Reply reply) override;
  // Loads nothing: before the first export there is nothing to cancel.
  void cancel_all() override;

 private:
  // The service, loaded on the first call.
  Result<Exports*> service();

  std::filesystem::path output_folder_;
  std::filesystem::path spool_folder_;
  Post post_;
  Saved saved_;
  std::unique_ptr<Exports> service_;
  std::optional<std::string> failure_;  // why the module could not be loaded
};

}  // namespace torvane::exports
