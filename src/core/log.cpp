#include "core/log.h"

#include "core/files.h"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace tevako::core {

std::string formatLogLine(SysTime t, std::string_view site, std::string_view step,
                          std::string_view reason) {
  LocalParts p = localParts(t);
  return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} 站点={} 步骤={} 原因={}", p.year, p.month,
                     p.day, p.hour, p.minute, p.second, site, step, reason);
}

void logStep(std::string_view site, std::string_view step, std::string_view reason) {
  std::string line = formatLogLine(systemClock().now(), site, step, reason);
  line += '\n';
  // One write() per line: lines of several threads then never interleave
  // (a pipe keeps writes up to PIPE_BUF whole; longer lines are rare).
  // A failing standard error leaves nowhere to report it.
  (void)writeAll(STDERR_FILENO, line);
}

}  // namespace tevako::core
