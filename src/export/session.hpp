#pragma once
// One export under way: its encoder on a worker thread of its own, fed
// through a small bounded queue. A frame is answered once it is in the queue;
// while the queue is full the answer waits, so a page that sends each frame
// after the last one's answer never runs ahead of the encoder.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "commands/reply.hpp"
#include "export/encoder.hpp"
#include "export/output.hpp"

namespace torvane::exports {

class ExportSession {
 public:
  using Post = std::function<void(std::function<void()>)>;

  // `output` is the staged file or folder `encoder` writes; `post` runs a closure on the main loop.
  ExportSession(const ExportSettings& settings, StagedOutput output, std::unique_ptr<Encoder> encoder, Post post);
  // Stops the worker, within a frame's encoding; an output not finished by then is deleted.
  ~ExportSession();
  ExportSession(const ExportSession&) = delete;
  ExportSession& operator=(const ExportSession&) = delete;

  // The rest on the main loop only; every reply is made there.
  // Whether a frame of `bytes` bytes has this export's size.
  Status accepts(std::size_t bytes) const;
  // Whether a part of the sound track of `bytes` bytes could be taken (exports.hpp).
  Status accepts_sound(std::size_t bytes) const;
  // The next part of the sound track, before the first frame. Answers
  // {"samples": samples of each channel accepted so far}.
  void add_sound(std::vector<std::uint8_t> samples, Reply reply);
  // Frame `index` (from 0) must be the next one due: one out of order is
  // refused rather than written in the wrong place. Answers {"frames": frames
  // accepted so far}.
  void add_frame(std::int64_t index, std::vector<std::uint8_t> pixels, Reply reply);
  // Answers the path written, once every frame is encoded, the output closed
  // and given its final name.
  void finish(Reply reply);
  // Deletes the output, then answers null; a finish or frame still waiting fails as cancelled.
  void cancel(Reply reply);
  // Finished, cancelled or failed and told: nothing more to ask of it.
  bool closed() const;

 private:
  struct Queued {
    std::vector<std::uint8_t> body;  // a frame's pixels, or a part of the sound track
    Reply reply;                     // set while the answer waits for room in the queue
    nlohmann::json answer;
    bool sound = false;
  };

  // Queues what the page sent once no failure, cancel or finish stands in its way and
  // `admit()` lets it in (it counts what it lets in, else answers why not).
  void enqueue(Queued queued, Reply reply, const std::function<std::optional<Error>()>& admit);

  void work(std::stop_token stop);
  // Deletes the output and answers whatever waits: as cancelled when `failure`
  // is empty, else with the failure, which later calls hear too.
  void abandon(std::optional<Error> failure);
  void answer(Reply reply, Result<nlohmann::json> result);

  const ExportSettings settings_;
  StagedOutput output_;  // the worker's alone
  const std::size_t capacity_;
  std::unique_ptr<Encoder> encoder_;  // the worker's alone
  Post post_;

  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<Queued> queue_;
  std::int64_t accepted_ = 0;
  std::int64_t sound_samples_ = 0;
  std::optional<Reply> finish_reply_;
  std::optional<Reply> cancel_reply_;
  std::optional<Error> failure_;  // the output is gone and the worker has ended
  bool cancelled_ = false;
  bool closed_ = false;

  std::jthread worker_;  // last: it stops and joins before the rest goes
};

}  // namespace torvane::exports
