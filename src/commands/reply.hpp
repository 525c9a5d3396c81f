#pragma once
#include <functional>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace torvane {

// How an answer gets back to the page: a JSON value, or the one text message.
using Reply = std::function<void(Result<nlohmann::json>)>;

}  // namespace torvane
