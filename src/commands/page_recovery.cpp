#include "commands/page_recovery.hpp"

#include <utility>

namespace torvane {

void PageRecovery::opened(const std::string& path, nlohmann::json map) {
  std::lock_guard lock(mutex_);
  maps_[path] = std::move(map);
}

Status PageRecovery::showing(const std::string& path, const std::string& dir, const std::string& scene) {
  std::lock_guard lock(mutex_);
  if (!maps_.contains(path)) return Error{"Not a path the intake opened: " + path, ErrorKind::refused};
  // The maps of other paths are no longer on show; an open answered later is kept.
  std::erase_if(maps_, [&path](const auto& entry) { return entry.first != path; });
  shown_ = Shown{path, dir, scene};
  return ok_status();
}

PageRecovery::Next PageRecovery::process_ended(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  run_ = run_ > 0 && now - last_end_ < kShortWhile ? run_ + 1 : 1;
  last_end_ = now;
  if (run_ >= kTries && !shown_) return Next::give_up;
  const bool again = run_ < kTries && shown_;
  restart_ = {{"shown", nullptr}, {"map", nullptr}};
  if (shown_) restart_["shown"] = {{"path", shown_->path}, {"dir", shown_->dir}, {"scene", shown_->scene}};
  if (again) restart_["map"] = maps_.at(shown_->path);
  // What is not shown again is not on show: should the next page end too, it ends with nothing.
  if (!again) shown_.reset();
  return Next::reload;
}

nlohmann::json PageRecovery::take_restart() {
  std::lock_guard lock(mutex_);
  return std::exchange(restart_, nullptr);
}

}  // namespace torvane
