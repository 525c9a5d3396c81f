#include "export/session.hpp"

#include <algorithm>

#include "export/frame.hpp"
#include "platform/log.hpp"

namespace torvane::exports {

namespace {

// Frames waiting for the encoder: up to four, as long as they stay within 64 MiB; one at least.
constexpr std::size_t kQueueFrames = 4;
constexpr std::size_t kQueueBytes = std::size_t{64} << 20;

std::size_t queue_capacity(const ExportSettings& settings) {
  return std::clamp<std::size_t>(kQueueBytes / frame_bytes(settings.width, settings.height), 1, kQueueFrames);
}

nlohmann::json frames_answer(std::int64_t frames) { return {{"frames", frames}}; }

}  // namespace

ExportSession::ExportSession(const ExportSettings& settings, StagedOutput output, std::unique_ptr<Encoder> encoder,
                             Post post)
    : settings_(settings),
      output_(std::move(output)),
      capacity_(queue_capacity(settings)),
      encoder_(std::move(encoder)),
      post_(std::move(post)),
      worker_([this](std::stop_token stop) { work(stop); }) {}

ExportSession::~ExportSession() = default;

Status ExportSession::accepts(std::size_t bytes) const {
  const std::size_t expected = frame_bytes(settings_.width, settings_.height);
  if (bytes == expected) return ok_status();
  return Error{"a frame of " + std::to_string(settings_.width) + " × " + std::to_string(settings_.height) + " is " +
                   std::to_string(expected) + " bytes of RGBA, not " + std::to_string(bytes),
               ErrorKind::invalid};
}

Status ExportSession::accepts_sound(std::size_t bytes) const {
  const std::size_t sample_bytes = sizeof(float) * static_cast<std::size_t>(settings_.sound_channels);
  if (sample_bytes == 0) return Error{"the export was started without sound", ErrorKind::invalid};
  if (bytes == 0 || bytes % sample_bytes != 0 || bytes > kMaxSoundPartBytes)
    return Error{"a part of the sound is a whole number of " + std::to_string(sample_bytes) +
                     "-byte samples, at most " + std::to_string(kMaxSoundPartBytes) + " bytes, not " +
                     std::to_string(bytes),
                 ErrorKind::invalid};
  return ok_status();
}

void ExportSession::add_sound(std::vector<std::uint8_t> samples, Reply reply) {
  if (auto sized = accepts_sound(samples.size()); !sized) return reply(sized.failure());
  const auto count = static_cast<std::int64_t>(samples.size() / sizeof(float)) / settings_.sound_channels;
  enqueue({std::move(samples), {}, {}, true}, std::move(reply), [&]() -> std::optional<Error> {
    if (accepted_ > 0)
      return Error{"the sound came after frame " + std::to_string(accepted_ - 1) + ": it goes before the first frame",
                   ErrorKind::invalid};
    sound_samples_ += count;
    return std::nullopt;
  });
}

void ExportSession::add_frame(std::int64_t index, std::vector<std::uint8_t> pixels, Reply reply) {
  if (auto sized = accepts(pixels.size()); !sized) return reply(sized.failure());
  enqueue({std::move(pixels), {}, {}, false}, std::move(reply), [&]() -> std::optional<Error> {
    if (index != accepted_)
      return Error{"frame " + std::to_string(index) + " came where frame " + std::to_string(accepted_) +
                       " was due: frames go in order, each once",
                   ErrorKind::invalid};
    ++accepted_;
    return std::nullopt;
  });
}

void ExportSession::enqueue(Queued queued, Reply reply, const std::function<std::optional<Error>()>& admit) {
  std::unique_lock lock(mutex_);
  std::optional<Error> refused;
  if (failure_)
    refused = *failure_;
  else if (cancelled_)
    refused = Error::cancelled();
  else if (finish_reply_ || closed_)
    refused = Error{"the export is finishing: it takes no more frames", ErrorKind::invalid};
  else
    refused = admit();  // counts what it lets in
  if (refused) {
    lock.unlock();
    return reply(std::move(*refused));
  }
  queued.answer = queued.sound ? nlohmann::json{{"samples", sound_samples_}} : frames_answer(accepted_);
  const bool room = queue_.size() < capacity_;
  nlohmann::json answer = queued.answer;
  if (!room) queued.reply = std::move(reply);
  queue_.push_back(std::move(queued));
  lock.unlock();
  wake_.notify_one();
  if (room) reply(std::move(answer));
}

void ExportSession::finish(Reply reply) {
  std::unique_lock lock(mutex_);
  std::optional<Error> refused;
  if (failure_) {
    refused = *failure_;
    closed_ = true;
  } else if (cancelled_) {
    refused = Error::cancelled();
  } else if (finish_reply_ || closed_) {
    refused = Error{"the export is already finishing", ErrorKind::invalid};
  } else if (accepted_ == 0) {
    refused = Error{"the export has no frames to write", ErrorKind::invalid};
  }
  if (refused) {
    lock.unlock();
    return reply(std::move(*refused));
  }
  finish_reply_ = std::move(reply);
  lock.unlock();
  wake_.notify_one();
}

void ExportSession::cancel(Reply reply) {
  std::unique_lock lock(mutex_);
  if (closed_ || failure_ || cancelled_) {
    // Nothing left to delete: finished, already gone, or going.
    closed_ = closed_ || failure_.has_value();
    lock.unlock();
    return reply(nlohmann::json(nullptr));
  }
  cancelled_ = true;
  cancel_reply_ = std::move(reply);
  lock.unlock();
  worker_.request_stop();
}

bool ExportSession::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void ExportSession::work(std::stop_token stop) {
  for (;;) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, stop, [this] { return !queue_.empty() || finish_reply_; });
    if (stop.stop_requested()) {
      lock.unlock();
      return abandon(std::nullopt);
    }
    if (queue_.empty()) break;  // every frame encoded: finish
    Queued frame = std::move(queue_.front());
    queue_.pop_front();
    // The frame that has just come within the bound may now be answered.
    Queued* released = queue_.size() >= capacity_ ? &queue_[capacity_ - 1] : nullptr;
    if (released && released->reply) answer(std::exchange(released->reply, Reply()), released->answer);
    lock.unlock();
    auto added = frame.sound ? encoder_->add_sound(frame.body) : encoder_->add(frame.body);
    if (!added) return abandon(added.failure());
  }
  auto finished = encoder_->finish(stop);
  encoder_.reset();
  if (stop.stop_requested()) return abandon(std::nullopt);
  if (!finished) return abandon(finished.failure());
  auto published = output_.publish();
  if (!published) return abandon(published.failure());
  std::unique_lock lock(mutex_);
  closed_ = true;
  Reply reply = std::move(*finish_reply_);
  finish_reply_.reset();
  lock.unlock();
  answer(std::move(reply), nlohmann::json(published.value().string()));
}

void ExportSession::abandon(std::optional<Error> failure) {
  encoder_.reset();
  if (auto discarded = output_.discard(); !discarded) log_line("torvane: " + discarded.error());
  if (failure) log_line("torvane: export " + output_.base() + " failed: " + failure->message);

  std::unique_lock lock(mutex_);
  const Error told = failure.value_or(Error::cancelled());
  std::vector<Reply> waiting;
  for (auto& queued : queue_)
    if (queued.reply) waiting.push_back(std::move(queued.reply));
  queue_.clear();
  bool finish_told = finish_reply_.has_value();
  if (finish_reply_) waiting.push_back(std::move(*finish_reply_));
  finish_reply_.reset();
  std::optional<Reply> cancel_reply = std::exchange(cancel_reply_, std::nullopt);
  if (failure)
    failure_ = *failure;
  else
    cancelled_ = true;
  // A failure stays open until the page has heard of it through a finish or a cancel.
  closed_ = !failure || finish_told || cancel_reply;
  lock.unlock();

  for (auto& reply : waiting) answer(std::move(reply), told);
  if (cancel_reply) answer(std::move(*cancel_reply), nlohmann::json(nullptr));
}

void ExportSession::answer(Reply reply, Result<nlohmann::json> result) {
  post_([reply = std::move(reply), result = std::move(result)]() mutable { reply(std::move(result)); });
}

}  // namespace torvane::exports
