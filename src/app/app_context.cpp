#include "app/app_context.hpp"

#include <algorithm>

namespace torvane {

namespace {

// The front end states its policy one directive a line; a header is one line.
constexpr std::string_view kPolicyFile = "content-security-policy.txt";

Result<std::string> read_policy(std::span<const resources::EmbeddedResource> front_end) {
  const auto* file = resources::find(front_end, kPolicyFile);
  if (!file) return Error{"the embedded front end has no " + std::string(kPolicyFile)};
  auto text = resources::decompress(*file);
  if (!text) return text.failure();
  std::string policy = std::move(text).value();
  std::replace(policy.begin(), policy.end(), '\n', ' ');
  while (!policy.empty() && policy.back() == ' ') policy.pop_back();
  return policy;
}

}  // namespace

Result<AppContext> build_app_context(bool automation) {
  AppContext context;
  context.front_end = resources::viewer_resources();
  context.automation = automation;
  const auto* page = resources::find(context.front_end, context.start_page);
  if (!page) return Error{"the embedded front end has no " + context.start_page};
  if (auto decoded = resources::decompress(*page); !decoded) return decoded.failure();
  auto policy = read_policy(context.front_end);
  if (!policy) return policy.failure();
  context.content_security_policy = std::move(policy).value();
  return context;
}

}  // namespace torvane
