#include "export/encoder_module.hpp"

#include <utility>

#include "app/program_module.hpp"
#include "platform/log.hpp"
#include "platform/timing.hpp"

namespace torvane::exports {

LazyExports::LazyExports(std::filesystem::path output_folder, std::filesystem::path spool_folder, Post post,
                         Saved saved)
    : output_folder_(std::move(output_folder)),
      spool_folder_(std::move(spool_folder)),
      post_(std::move(post)),
      saved_(std::move(saved)) {}

Result<Exports*> LazyExports::service() {
  if (!service_ && !failure_) {
    // Set by the build from the install layout.
    auto factory = load_program_module(TORVANE_ENCODER_MODULE, kExportsFactorySymbol);
    if (factory) {
      service_.reset(reinterpret_cast<ExportsFactory>(factory.value())(output_folder_, spool_folder_, post_, saved_));
      timing::mark("encoder module loaded");
    } else {
      failure_ = "the encoder cannot be loaded: " + factory.error();
      log_line("torvane: cannot export: " + *failure_);
    }
  }
  if (failure_) return Error{*failure_};
  return service_.get();
}

Result<std::int64_t> LazyExports::start(const ExportSettings& settings, std::string_view name) {
  auto loaded = service();
  if (!loaded) return loaded.failure();
  return loaded.value()->start(settings, name);
}

Status LazyExports::accepts_frame(std::string_view target, std::size_t bytes) {
  auto loaded = service();
  if (!loaded) return loaded.failure();
  return loaded.value()->accepts_frame(target, bytes);
}

void LazyExports::add_frame(std::string_view target, std::vector<std::uint8_t> pixels, Reply reply) {
  auto loaded = service();
  if (!loaded) return reply(loaded.failure());
  loaded.value()->add_frame(target, std::move(pixels), std::move(reply));
}

void LazyExports::finish(std::int64_t id, Reply reply) {
  auto loaded = service();
  if (!loaded) return reply(loaded.failure());
  loaded.value()->finish(id, std::move(reply));
}

void LazyExports::cancel(std::int64_t id, Reply reply) {
  auto loaded = service();
  if (!loaded) return reply(loaded.failure());
  loaded.value()->cancel(id, std::move(reply));
}

void LazyExports::cancel_all() {
  if (service_) service_->cancel_all();
}

}  // namespace torvane::exports
