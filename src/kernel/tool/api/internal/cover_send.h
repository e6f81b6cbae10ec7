// What the compensations share: one write sent straight to ServerExec, and
// the step's mark in the ledger.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "kernel/tool/env.h"
#include "ops/step.h"

namespace tevako::kernel::tool::api::internal {

// The request of catalogue function `name` with `values`, sent through
// ServerExec on `c`. Fails with "没有写接口 <name>" for an unknown name,
// the builder's error or the hook's error unchanged.
core::Result<std::string> sendFn(Env* e, const core::Context& c, std::string_view name,
                                 std::vector<std::string> values);

// Sets the step's covered flag and reason; a ledger error is ignored (the
// step then stays eligible and the next undo looks again).
void markStep(Env* e, const ops::Step& step, std::string_view reason, bool covered);

}  // namespace tevako::kernel::tool::api::internal
