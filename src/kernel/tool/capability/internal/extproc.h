// One run of an outside program: its standard output as the answer, its
// standard error as the reason of a failure, bounded in time and in size.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace tevako::kernel::tool::capability::internal {

// The most standard output passed on; more is cut with a mark.
inline constexpr size_t kExtOutputCap = size_t{1} << 20;
// How long one description or one run may take.
inline constexpr std::chrono::seconds kExtRunTimeout{60};

// Runs `exe` (a path) with `args` in the folder `dir` under `ctx`, for at
// most `timeout`; the program and everything it started are killed when
// either ends. Returns standard output, cut after kExtOutputCap bytes with
// "\n…（输出过长已截断）" appended (exactly kExtOutputCap bytes are not cut).
// Errors: "无法启动 %s：%v"; the context's own error when it ended; "%s
// 超时（%s），已强制结束" (the time-out as "1m0s"); "%s 执行失败：%s" with the
// first non-empty line of standard error, or "%s 执行失败（退出码异常）"
// without one. Blocks the calling thread.
core::Result<std::string> runExtProc(const core::Context& ctx, const std::string& exe,
                                     const std::vector<std::string>& args, const std::string& dir,
                                     std::chrono::nanoseconds timeout = kExtRunTimeout);

// The first line of `text` that is not blank, trimmed; "" when none.
std::string firstLine(std::string_view text);

}  // namespace tevako::kernel::tool::capability::internal
