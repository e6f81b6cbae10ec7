/*
 * Builds prefixed identifiers and reads their time back: core::newId supplies the current time,
 * while MonthOfRun parses the tail to pick a local month.
 */
#include "ops/ids.h"

#include <fmt/format.h>

#include "core/text.h"
#include "ops/internal/tail_nano.h"

namespace tevako::ops {

std::string NewChatSession(const core::Clock& clock) { return core::newId("chat", clock); }

std::string NewRunID(const core::Clock& clock) { return core::newId("run", clock); }

std::string NewWorkID(bool job, int64_t jobNumber, const core::Clock& clock) {
  if (job) return core::newId(fmt::format("j-{}", jobNumber), clock);
  return core::newId("w", clock);
}

std::string NewJobSession(int64_t jobNumber, int64_t nanos, const core::Clock& clock) {
  if (nanos == 0) return core::newId(fmt::format("job-{}", jobNumber), clock);
  // Explicit nanos are used as given, so the same job number and nanos yield the same session
  // again.
  return fmt::format("job-{}-{}", jobNumber, nanos);
}

std::string MonthOfRun(std::string_view id, core::SysTime fallback) {
  // The tail time wins over `fallback`, so a later caller with another fallback still reaches the
  // month of the run's own time.
  if (auto ns = internal::tailNano(id)) return internal::localMonth(core::fromUnixNanos(*ns));
  if (fallback == core::SysTime{}) fallback = core::systemClock().now();
  return internal::localMonth(fallback);
}

bool JobPrefixed(std::string_view id) {
  std::string_view s = core::text::trim(id);
  return s.starts_with("job-") || s.starts_with("j-");
}

}  // namespace tevako::ops
