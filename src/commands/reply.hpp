#pragma once
#include <functional>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace torvane {

// How an answer gets back to the page: a JSON value, or an error.
using Reply = std::function<void(Result<nlohmann::json>)>;

}  // namespace torvane
