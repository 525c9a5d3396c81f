#pragma once
#include <functional>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace torvane {

// How an answer gets back to the page: a JSON value, or an error.
using Reply = std::function<void(Result<nlohmann::json>)>;

// An error as the page reads it: {"kind": "not-found", "message": "..."}.
inline nlohmann::json error_json(const Error& error) {
  return {{"kind", kind_name(error.kind)}, {"message", error.message}};
}

// An answer as the page's script receives it: {"value": ...} or {"error": {kind, message}}.
inline nlohmann::json answer_json(const Result<nlohmann::json>& result) {
  if (!result) return {{"error", error_json(result.failure())}};
  return {{"value", result.value()}};
}

}  // namespace torvane
