// Looking at other processes from tests.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

namespace tevako::testing {

// Dead means gone, or a zombie nobody has reaped yet (a container's first
// process may never reap what it adopts).
inline bool processDead(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

}  // namespace tevako::testing
