// The kernel side of a time-job run: the hooks of its detached runner and
// its turn.
#include <string>
#include <utility>

#include "app/app.h"
#include "core/text.h"

namespace tevako::app {

void App::bindJobRunner(kernel::run::Runner& runner, const std::string& origin) {
  bindRunner(runner);
  kernel::run::Hooks& h = runner.Hooks;
  // The job's own site, whatever site the operator has opened since it
  // was scanned.
  h.SiteOrigin = origin;
  // A job sends nothing to the page and never asks: every write that would
  // need the operator's confirmation is refused, also the ones the chat
  // lets pass without a question.
  h.OnTool = nullptr;
  h.OnDelta = nullptr;
  h.AllowDelete = [](const core::Context&, std::string_view) -> core::Status {
    return errString(kJobDeleteRefused);
  };
  // The chat's server call uses the login of the current site; once the
  // operator has moved to another site, that login is not the job's site's
  // any more, and its back office must not be changed in the job's name.
  kernel::tool::ServerExecFn exec = std::move(h.ServerExec);
  h.ServerExec = [this, origin, exec](const core::Context& ctx,
                                      const kernel::tool::APIRequest& req) -> core::Result<std::string> {
    if (core::text::trim(snapshot().Origin) != core::text::trim(origin)) return errString(kJobSiteChanged);
    return exec(ctx, req);
  };
  // The organisation's model as resolved, also when it is empty: the turn
  // then fails and the run records why.
  h.Model = chatRemote();
}

core::Result<kernel::run::AgentReply> App::runJobTurn(kernel::run::Runner& runner, const core::Context& ctx,
                                                     const std::string& text) {
  if (seams_.jobTurn) return seams_.jobTurn(runner, ctx, text);
  kernel::run::TurnOutcome out = runner.RunAgents(ctx, text);
  if (out.error) return std::move(*out.error);
  return std::move(out.reply);
}

}  // namespace tevako::app
