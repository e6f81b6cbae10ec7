// The entry of a turn: the four stages in their order, one turn at a time.
#include <optional>
#include <string>
#include <utility>

#include "kernel/run/internal/followups.h"
#include "kernel/run/internal/pipeline.h"
#include "kernel/run/internal/turn.h"
#include "kernel/run/runner.h"

namespace tevako::kernel::run {
namespace {

AgentReply replyFrom(const std::optional<internal::HandoffResult>& result) {
  AgentReply reply;
  if (!result) return reply;
  reply.Say = result->Say;
  reply.Questions = result->Questions;
  reply.Results = result->Results;
  reply.Changed = result->Changed;
  reply.LastAgent = result->Agent;
  return reply;
}

}  // namespace

TurnOutcome RunAgents(Runner* r, const core::Context& ctx, std::string_view text) {
  core::Result<internal::TurnLease> lease = internal::enterTurn(r);
  if (!lease.ok()) return TurnOutcome{{}, lease.error()};
  // The lease closes the turn's ledger run and frees the runner on every
  // way out below.
  internal::TurnLease held = std::move(*lease);

  core::Result<internal::turnPreparation> prep = internal::prepareTurn(*r, ctx, text);
  if (!prep.ok()) return TurnOutcome{{}, prep.error()};

  internal::Executed executed = internal::executeTurn(*r, ctx, *prep);
  if (executed.error || !executed.result) return TurnOutcome{replyFrom(executed.result), executed.error};

  internal::Executed driven = internal::driveWorklistAndScheme(*r, ctx, text, std::move(*executed.result));
  if (driven.error || !driven.result) return TurnOutcome{replyFrom(driven.result), driven.error};

  return TurnOutcome{internal::commitTurn(*r, text, std::move(*driven.result), *prep), std::nullopt};
}

TurnOutcome Runner::RunAgents(const core::Context& ctx, std::string_view text) {
  return run::RunAgents(this, ctx, text);
}

}  // namespace tevako::kernel::run
