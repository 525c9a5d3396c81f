#include "export/service.hpp"

#include <charconv>
#include <optional>
#include <utility>

#include "export/encoder.hpp"
#include "export/output.hpp"

namespace torvane::exports {

namespace {

// A frame's number for a frame, none for a part of the sound track.
struct Target {
  std::int64_t id;
  std::optional<std::int64_t> frame;
};

// "<id>/<frame>" or "<id>/sound": the export and what is sent to it.
Result<Target> parse_target(std::string_view target) {
  const Error malformed{"not an export frame: /@export/" + std::string(target) + " (it is /@export/<id>/<frame>)",
                        ErrorKind::invalid};
  auto number = [](std::string_view text) -> std::optional<std::int64_t> {
    std::int64_t value = 0;
    auto [end, parsed] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || parsed != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
  };
  const auto slash = target.find('/');
  if (slash == std::string_view::npos) return malformed;
  const auto id = number(target.substr(0, slash));
  const std::string_view sent = target.substr(slash + 1);
  if (id && sent == "sound") return Target{*id, std::nullopt};
  const auto frame = number(sent);
  if (!id || !frame) return malformed;
  return Target{*id, *frame};
}

}  // namespace

ExportService::ExportService(std::filesystem::path output_folder, std::filesystem::path spool_folder, Post post,
                             Saved saved)
    : output_folder_(std::move(output_folder)),
      spool_folder_(std::move(spool_folder)),
      post_(std::move(post)),
      saved_(std::move(saved)) {}

ExportService::~ExportService() = default;

Result<std::int64_t> ExportService::start(const ExportSettings& settings, std::string_view name) {
  forget_closed();
  if (auto checked = check_settings(settings.format, settings.width, settings.height, settings.fps, settings.alpha);
      !checked)
    return checked.failure();
  if (auto sound = check_sound(settings.format, settings.sound_channels); !sound) return sound.failure();
  const std::string base = safe_file_name(name);
  if (base.empty()) return Error{"the export needs a name", ErrorKind::invalid};
  const bool folder = settings.format == Format::png_sequence;
  auto output = StagedOutput::create(output_folder_, base, std::string(file_extension(settings.format)), folder);
  if (!output) return output.failure();
  auto encoder = open_encoder(settings, output.value(), spool_folder_);
  if (!encoder) return encoder.failure();
  const std::int64_t id = next_id_++;
  sessions_.emplace(
      id, std::make_unique<ExportSession>(settings, std::move(output).value(), std::move(encoder).value(), post_));
  return id;
}

Status ExportService::accepts_frame(std::string_view target, std::size_t bytes) {
  auto parsed = parse_target(target);
  if (!parsed) return parsed.failure();
  auto session = find(parsed.value().id);
  if (!session) return session.failure();
  return parsed.value().frame ? session.value()->accepts(bytes) : session.value()->accepts_sound(bytes);
}

void ExportService::add_frame(std::string_view target, std::vector<std::uint8_t> body, Reply reply) {
  auto parsed = parse_target(target);
  if (!parsed) return reply(parsed.failure());
  auto session = find(parsed.value().id);
  if (!session) return reply(session.failure());
  if (const auto frame = parsed.value().frame)
    session.value()->add_frame(*frame, std::move(body), std::move(reply));
  else
    session.value()->add_sound(std::move(body), std::move(reply));
}

void ExportService::finish(std::int64_t id, Reply reply) {
  auto session = find(id);
  if (!session) return reply(session.failure());
  session.value()->finish([saved = saved_, reply = std::move(reply)](Result<nlohmann::json> result) {
    if (saved && result && result.value().is_string()) saved(result.value().get<std::string>());
    reply(std::move(result));
  });
}

void ExportService::cancel(std::int64_t id, Reply reply) {
  // Cancelling what has ended already is no error: a batch's Cancel may race its last finish.
  auto session = find(id);
  if (!session) return reply(nlohmann::json(nullptr));
  session.value()->cancel(std::move(reply));
}

void ExportService::cancel_all() {
  for (auto& [id, session] : sessions_) session->cancel([](Result<nlohmann::json>) {});
}

Result<ExportSession*> ExportService::find(std::int64_t id) {
  forget_closed();
  auto session = sessions_.find(id);
  if (session == sessions_.end()) return Error{"no export " + std::to_string(id) + " is open", ErrorKind::not_found};
  return session->second.get();
}

void ExportService::forget_closed() {
  std::erase_if(sessions_, [](const auto& entry) { return entry.second->closed(); });
}

}  // namespace torvane::exports
