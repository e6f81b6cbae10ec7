// The errors a turn of the kernel ends with that the shell tests by
// identity (Error::is), through any number of wraps.
//
// Four of them are the very values of the packages that raise them, under
// the names the shell knows them by: the kernel never makes a second value
// for one condition, so a wrap anywhere between the guard or a tool and the
// shell keeps the identity. Only ErrBusy is the kernel's own.
#pragma once

#include "core/error.h"
#include "kernel/guard/errors.h"

namespace tevako::kernel::run {

// A turn is already running on this runner; the new one did not start.
inline constexpr core::ErrorKind ErrBusy{"上一轮对话正在执行中，请稍候或点击停止后再发送"};

// The site login is gone ("需要登录").
inline constexpr const core::ErrorKind& ErrNeedLogin = guard::ErrNeedLogin;
// The turn used up its model calls; the guard's deadline error wraps it too.
inline constexpr const core::ErrorKind& ErrModelCallLimit = guard::ErrCallLimit;
// A sub-agent failed twice and is not asked again in this turn.
inline constexpr const core::ErrorKind& ErrSubtaskStuck = guard::ErrSubTaskStop;
// The operator refused a high-risk deletion ("已取消删除").
inline constexpr const core::ErrorKind& ErrDeleteCancelled = guard::ErrDeleteCancelled;

}  // namespace tevako::kernel::run
