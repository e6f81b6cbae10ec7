// Token estimates of single messages, for lists whose total is kept up to
// date as messages are replaced.
#pragma once

#include "agentfw/message.h"

namespace tevako::kernel::guard::internal {

// The model client's estimate of `m` as one message of a prompt. `m` is
// moved through a one-message list and back, so nothing is copied; it is
// unchanged afterwards.
int messageTokens(agentfw::Message& m);

}  // namespace tevako::kernel::guard::internal
