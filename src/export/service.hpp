#pragma once
// The export service of exports.hpp on FFmpeg's encoders: one session
// (session.hpp) for each export open. The encoder module holds it, and the
// tests link it as they link the core.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "export/exports.hpp"
#include "export/session.hpp"

namespace torvane::exports {

class ExportService final : public Exports {
 public:
  // Exports land in `output_folder` (created when missing); GIF frames wait
  // in `spool_folder`.
  ExportService(std::filesystem::path output_folder, std::filesystem::path spool_folder, Post post, Saved saved = {});
  // Stops every export still open; their unfinished outputs are deleted.
  ~ExportService() override;

  Result<std::int64_t> start(const ExportSettings& settings, std::string_view name) override;
  Status accepts_frame(std::string_view target, std::size_t bytes) override;
  void add_frame(std::string_view target, std::vector<std::uint8_t> pixels, Reply reply) override;
  void finish(std::int64_t id, Reply reply) override;
  void cancel(std::int64_t id, Reply reply) override;
  void cancel_all() override;

 private:
  // The open export `id`, or the message saying there is none.
  Result<ExportSession*> find(std::int64_t id);
  void forget_closed();

  std::filesystem::path output_folder_;
  std::filesystem::path spool_folder_;
  Post post_;
  Saved saved_;
  std::map<std::int64_t, std::unique_ptr<ExportSession>> sessions_;
  std::int64_t next_id_ = 1;
};

}  // namespace torvane::exports
