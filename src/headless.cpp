// What the program does without a window; it never loads the window module.
#include <iostream>

#include "app_state.hpp"
#include "event_sink.hpp"
#include "intake.hpp"
#include "lib.hpp"
#include "log.hpp"
#include "scan.hpp"

namespace torvane {

namespace {

class SilentEvents final : public EventSink {
 public:
  void emit(std::string_view, const nlohmann::json&) override {}
};

}  // namespace

int run_scan(const std::string& path) {
  SilentEvents events;
  AppState state;
  auto result = handle_dropped_path(path, events, state);
  int status = 0;
  if (result) {
    std::cout << to_json(result.value()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  } else {
    log_line(result.error());
    status = 1;
  }
  state.clear_temp_dirs();
  return status;
}

}  // namespace torvane
