#pragma once
// Where the file service's events go. The shell implements it towards the
// page; tests record what was emitted.
#include <string_view>

#include <nlohmann/json.hpp>

namespace torvane {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
};

}  // namespace torvane
