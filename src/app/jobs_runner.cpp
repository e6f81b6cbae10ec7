// The kernel side of a time-job run: the hooks of its detached runner and
// its turn.
#include <string>

#include "app/app.h"

namespace tevako::app {

void App::bindJobRunner(kernel::run::Runner& runner, const std::string& origin) {
  kernel::run::Hooks h;
  h.SiteOrigin = origin;
  // A job sends nothing to the page and never asks: every write that would
  // need the operator's confirmation is refused.
  h.OnTool = nullptr;
  h.OnDelta = nullptr;
  h.AllowDelete = [](const core::Context&, std::string_view) -> core::Status {
    return errString(kJobDeleteRefused);
  };
  runner.Bind(std::move(h));
}

core::Result<kernel::run::AgentReply> App::runJobTurn(kernel::run::Runner& runner, const core::Context& ctx,
                                                     const std::string& text) {
  if (seams_.jobTurn) return seams_.jobTurn(runner, ctx, text);
  return errString("内核还不能执行定时任务");
}

}  // namespace tevako::app
