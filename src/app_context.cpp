#include "app_context.hpp"

namespace torvane {

Result<AppContext> build_app_context(bool automation) {
  AppContext context;
  context.front_end = resources::viewer_resources();
  context.automation = automation;
  const auto* page = resources::find(context.front_end, context.start_page);
  if (!page) return Error{"the embedded front end has no " + context.start_page};
  if (auto decoded = resources::decompress(*page); !decoded) return Error{decoded.error()};
  return context;
}

}  // namespace torvane
