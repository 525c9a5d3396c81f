#pragma once
// What the page shows, kept by the file service so that a page whose web
// process ended unexpectedly (a crash, the memory limit, a kill) is loaded
// anew showing it again: the path it opened, with the scene map the intake
// answered, and the scene chosen. A page that keeps ending soon after each
// start (a model that kills it) comes back without that scene, and one that
// keeps ending with nothing on show is not loaded again.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace torvane {

class PageRecovery {
 public:
  using Clock = std::chrono::steady_clock;
  // Ends that come this close one after the other make one run.
  static constexpr Clock::duration kShortWhile = std::chrono::seconds(60);
  // The end of a run at which the scene on show is not shown again; a run
  // that ends so with nothing on show is given up.
  static constexpr int kTries = 3;

  enum class Next { reload, give_up };

  // From any thread: the intake opened `path` into the scene map `map`.
  void opened(const std::string& path, nlohmann::json map);
  // The page chose scene `scene` (its stem) of directory `dir` of the map of
  // `path`; refused for a path whose map the intake has not answered.
  Status showing(const std::string& path, const std::string& dir, const std::string& scene);
  // The web process ended at `now`: whether to load the page again.
  Next process_ended(Clock::time_point now);
  // What the page that says ready now is told, once: null after a start that
  // no end came before; else {"shown": {path, dir, scene} or null when
  // nothing was, "map": the scene map to show it from again, or null when it
  // is not shown again}.
  nlohmann::json take_restart();

 private:
  struct Shown {
    std::string path, dir, scene;
  };

  std::mutex mutex_;
  // By path: the newest map of each path opened since the page last chose a scene.
  std::map<std::string, nlohmann::json> maps_;
  std::optional<Shown> shown_;
  int run_ = 0;
  Clock::time_point last_end_;
  nlohmann::json restart_;
};

}  // namespace torvane
