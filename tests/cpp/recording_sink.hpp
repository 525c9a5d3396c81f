#pragma once
// An event sink that keeps what was emitted, for tests to inspect.
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/event_sink.hpp"

namespace torvane::testing {

struct RecordedEvent {
  std::string name;
  nlohmann::json payload;
  // Where it was emitted from; not part of what an event is.
  std::thread::id thread = std::this_thread::get_id();
  bool operator==(const RecordedEvent& other) const { return name == other.name && payload == other.payload; }
};

class RecordingSink : public EventSink {
 public:
  void emit(std::string_view event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload, std::this_thread::get_id()});
  }

  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
};

}  // namespace torvane::testing
