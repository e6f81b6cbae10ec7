#include "ops/internal/tail_nano.h"

#include <limits>

#include <fmt/format.h>

#include "core/text.h"

namespace tevako::ops::internal {

std::optional<int64_t> tailNano(std::string_view id) {
  std::string_view s = core::text::trim(id);
  if (size_t dash = s.rfind('-'); dash != std::string_view::npos) s.remove_prefix(dash + 1);
  // Shorter tails are counters or job numbers, not times: a 16-digit number
  // of nanoseconds is already 1970-04-27, so no real identifier is shorter.
  if (s.size() < 16) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    if (v > (std::numeric_limits<int64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (v <= 0) return std::nullopt;
  return v;
}

std::string localMonth(core::SysTime t) {
  core::LocalParts p = core::localParts(t);
  return fmt::format("{:04d}-{:02d}", p.year, p.month);
}

bool isMonthName(std::string_view s) {
  if (s.size() != 7 || s[4] != '-') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i != 4 && (s[i] < '0' || s[i] > '9')) return false;
  }
  return true;
}

}  // namespace tevako::ops::internal
