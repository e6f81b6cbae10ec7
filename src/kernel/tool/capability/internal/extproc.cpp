/*
 * Runs an outside program to its end and folds every way it can finish into one result: its
 * output, or an error text fit to show. firstLine picks the reason of a failure out of standard
 * error.
 */
#include "kernel/tool/capability/internal/extproc.h"

#include <fmt/format.h>

#include "core/duration.h"
#include "core/process.h"
#include "core/text.h"

namespace tevako::kernel::tool::capability::internal {

std::string firstLine(std::string_view text) {
  std::string_view t = core::text::trim(text);
  while (!t.empty()) {
    size_t nl = t.find('\n');
    std::string_view line = core::text::trim(t.substr(0, nl));
    if (!line.empty()) return std::string(line);
    if (nl == std::string_view::npos) break;
    // Dropping the line together with its newline guarantees progress.
    t.remove_prefix(nl + 1);
  }
  return "";
}

core::Result<std::string> runExtProc(const core::Context& ctx, const std::string& exe,
                                     const std::vector<std::string>& args, const std::string& dir,
                                     std::chrono::nanoseconds timeout) {
  core::ProcessOptions o;
  o.argv.push_back(exe);
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.dir = dir;
  o.stdoutCap = kExtOutputCap;
  // Only the first line of a failure is shown.
  o.stderrCap = 64 << 10;
  o.timeout = timeout;
  auto r = core::runProcess(ctx, o);
  if (!r.ok()) return core::Error(fmt::format("无法启动 {}：{}", exe, r.error().message()));
  // Both early ends are tested before the output and the exit code, so a killed program's partial
  // output is not returned as an answer.
  if (r->cancelled) return ctx.err().value_or(core::Error("已取消"));
  if (r->timedOut) return core::Error(fmt::format("{} 超时（{}），已强制结束", exe, core::formatDuration(timeout)));
  std::string out = std::move(r->out);
  // The mark comes on top of the cap, so a cut result is slightly longer than kExtOutputCap.
  if (r->outTruncated) out += "\n…（输出过长已截断）";
  if (r->exitCode == 0) return out;
  if (std::string line = firstLine(r->err); !line.empty()) {
    return core::Error(fmt::format("{} 执行失败：{}", exe, line));
  }
  return core::Error(fmt::format("{} 执行失败（退出码异常）", exe));
}

}  // namespace tevako::kernel::tool::capability::internal
