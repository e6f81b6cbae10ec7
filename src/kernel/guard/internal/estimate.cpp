/*
 * Prices a single message by lending it to the list-based prompt estimator.
 */
#include "kernel/guard/internal/estimate.h"

#include <utility>
#include <vector>

#include "kernel/llm/window.h"

namespace tevako::kernel::guard::internal {

int messageTokens(agentfw::Message& m) {
  std::vector<agentfw::Message> one;
  one.push_back(std::move(m));
  int tokens = llm::EstimateTokens(one, {});
  // Without this the caller would be left holding a moved-from message.
  m = std::move(one.front());
  return tokens;
}

}  // namespace tevako::kernel::guard::internal
