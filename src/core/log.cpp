#include "core/log.h"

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
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing standard error
    }
    p += n;
    left -= size_t(n);
  }
}

}  // namespace tevako::core
