#pragma once
// Messages from the file service to the page: backend events and file drops.
// They travel on the main loop and are held until the page says it is ready,
// since the web view reports the load finished before the page's modules run.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/event_sink.hpp"

namespace torvane {

class PageEvents final : public EventSink {
 public:
  using Post = std::function<void(std::function<void()>)>;
  using Deliver = std::function<void(const nlohmann::json& message)>;

  // `post` runs a closure on the main loop; `deliver` (main loop only) hands
  // one message to the page.
  PageEvents(Post post, Deliver deliver);

  // From any thread. The page receives {"event": name, "payload": payload}.
  void emit(std::string_view event, const nlohmann::json& payload) override;
  // From any thread. The page receives {"drop": [paths]}: one message per drop.
  void file_drop(const std::vector<std::string>& paths);

  // Main loop only. Answers whether a drop was held: a path on its way (the
  // command line's), which the page opens without asking for one.
  bool page_ready();
  // Main loop only: a new document is loading, which must say ready again.
  void page_loading();

 private:
  void send(nlohmann::json message);

  Post post_;
  Deliver deliver_;
  bool ready_ = false;
  std::vector<nlohmann::json> held_;
};

}  // namespace torvane
