// The process log: one line per notable step, to standard error.
#pragma once

#include <string>
#include <string_view>

#include "core/clock.h"

namespace tevako::core {

// Writes "YYYY/MM/DD HH:MM:SS 站点=<site> 步骤=<step> 原因=<reason>\n" (local
// time) to standard error as one write, so lines of threads never interleave.
void logStep(std::string_view site, std::string_view step, std::string_view reason);

// The same line, as text (without the newline), for tests.
std::string formatLogLine(SysTime t, std::string_view site, std::string_view step,
                          std::string_view reason);

}  // namespace tevako::core
