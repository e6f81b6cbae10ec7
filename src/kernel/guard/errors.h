// The error values that a guarded turn ends or refuses with. Each is defined
// once, here; every package that raises or tests one of these conditions uses
// these very values and tests them by identity (Error::is), through any
// number of wraps.
#pragma once

#include "core/error.h"

namespace tevako::kernel::guard {

// The turn used up its model calls or its time. The kernel and the shell
// treat a turn that ends with it as stopped by the guard.
inline constexpr core::ErrorKind ErrCallLimit{"这一次大任务请求大模型已到上限，已停下来，请协助"};
// A sub-agent whose model calls failed twice in a row is not called again in
// this turn; treated like ErrCallLimit.
inline constexpr core::ErrorKind ErrSubTaskStop{"这个子任务已经两次没完成，已停止请求大模型，请选择接下来怎么做"};
// The site login is gone. Raised by the site services; a model or tool error
// of this kind stops the turn instead of going back to the model.
inline constexpr core::ErrorKind ErrNeedLogin{"需要登录"};
// A work item's calls looped and its circuit tripped, or the circuit is open
// for the calling agent.
inline constexpr core::ErrorKind ErrCircuitOpen{"重复查询已熔断"};
// A local write landed on disk but the page failed its check afterwards.
inline constexpr core::ErrorKind ErrWriteCheck{"写后校验未过"};
// The operator refused a high-risk deletion. The shell's delete question
// answers with it (and a detached or command-line run refuses with it at
// once); the tool environment passes it through unchanged.
inline constexpr core::ErrorKind ErrDeleteCancelled{"已取消删除"};

}  // namespace tevako::kernel::guard
