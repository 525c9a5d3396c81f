#include "commands/page_events.hpp"

namespace torvane {

PageEvents::PageEvents(Post post, Deliver deliver) : post_(std::move(post)), deliver_(std::move(deliver)) {}

void PageEvents::emit(std::string_view event, const nlohmann::json& payload) {
  send({{"event", event}, {"payload", payload}});
}

void PageEvents::file_drop(const std::vector<std::string>& paths) { send({{"drop", paths}}); }

void PageEvents::send(nlohmann::json message) {
  post_([this, message = std::move(message)] {
    if (ready_)
      deliver_(message);
    else
      held_.push_back(message);
  });
}

bool PageEvents::page_ready() {
  ready_ = true;
  std::vector<nlohmann::json> held;
  held.swap(held_);
  bool dropped = false;
  for (const auto& message : held) {
    dropped = dropped || message.contains("drop");
    deliver_(message);
  }
  return dropped;
}

void PageEvents::page_loading() { ready_ = false; }

}  // namespace torvane
