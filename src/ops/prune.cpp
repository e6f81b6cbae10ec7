/*
 * Deletes what has aged out of a site in two passes. Day logs go first, by the UTC date in their
 * name; then months under ops, by comparing their name with a local-time cutoff month and asking
 * MonthHasOpenWork. In both passes the names are gathered first and deleted afterwards, so the
 * code does not delete from a directory it is still walking.
 */
#include "ops/prune.h"

#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include <date/date.h>
#include <fmt/format.h>

#include "core/text.h"
#include "ops/runs.h"

namespace tevako::ops {

namespace fs = std::filesystem;

namespace {

constexpr auto kDayLogAge = std::chrono::hours(24 * 14);

// Midnight UTC of a name "YYYY-MM-DD", or nullopt.
std::optional<core::SysTime> dayOfName(std::string_view name) {
  // The shape is checked first, so num below meets only digits: on "2024-03-09" num(5, 2) goes to
  // 0, then 3.
  if (name.size() != 10 || name[4] != '-' || name[7] != '-') return std::nullopt;
  for (size_t i = 0; i < name.size(); ++i) {
    if (i != 4 && i != 7 && (name[i] < '0' || name[i] > '9')) return std::nullopt;
  }
  auto num = [&](size_t pos, size_t len) {
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) v = v * 10 + (name[i] - '0');
    return v;
  };
  date::year_month_day ymd{date::year{num(0, 4)}, date::month{static_cast<unsigned>(num(5, 2))},
                           date::day{static_cast<unsigned>(num(8, 2))}};
  // Digits alone do not make a date: "2023-02-30" ends here.
  if (!ymd.ok()) return std::nullopt;
  return core::SysTime(date::sys_days(ymd));
}

void pruneDayLogs(const fs::path& folder, core::SysTime limit) {
  std::error_code ec;
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::string_view stem = name;
    if (stem.ends_with(".jsonl")) stem.remove_suffix(6);
    auto day = dayOfName(stem);
    // At noon UTC on 20 March the limit is noon on 6 March: the log named for the 6th goes, the
    // 7th's stays.
    if (day && *day < limit) doomed.push_back(it->path());
  }
  // A day log is one file; remove() leaves an odd non-empty folder of that
  // name alone instead of emptying it.
  for (const fs::path& p : doomed) fs::remove(p, ec);
}

// The month (local time) of `now` moved back six calendar months, a day the
// target month lacks carried into the next one (31 August gives 3 March).
std::string cutoffMonth(core::SysTime now) {
  core::LocalParts p = core::localParts(now);
  int year = p.year;
  // March gives 3 - 6 = -3, which becomes 9, September of the year before.
  int month = p.month - 6;
  if (month < 1) {
    month += 12;
    year -= 1;
  }
  auto last = date::year_month_day_last{date::year{year}, date::month_day_last{
                                                             date::month{static_cast<unsigned>(month)}}};
  if (static_cast<unsigned>(p.day) > static_cast<unsigned>(last.day())) {
    if (++month > 12) {
      month = 1;
      ++year;
    }
  }
  return fmt::format("{:04d}-{:02d}", year, month);
}

void removeMonth(const fs::path& ops, const std::string& month) {
  std::error_code ec;
  fs::remove(ops / (month + ".db"), ec);
  fs::remove(ops / (month + ".db-wal"), ec);
  fs::remove(ops / (month + ".db-shm"), ec);
  fs::remove_all(ops / month, ec);
}

}  // namespace

void Prune(std::string_view site, core::SysTime now) {
  if (core::text::trim(site).empty()) return;
  // Left at zero, the limits would fall before 1970 and current logs and months would never count
  // as old.
  if (now == core::SysTime{}) now = core::systemClock().now();
  fs::path root(std::string{site});

  core::SysTime limit = now - kDayLogAge;
  pruneDayLogs(root / "logo" / "run", limit);
  pruneDayLogs(root / "logo" / "model", limit);

  std::string cutoff = cutoffMonth(now);
  fs::path ops = root / "ops";
  std::error_code ec;
  std::vector<std::string> months;
  fs::directory_iterator it(ops, ec);
  if (ec) return;
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code sec;
    // "2024-03.db" has 10 characters; the "-wal" and "-shm" files do not end in ".db" and are
    // passed over.
    if (name.size() >= 10 && name.ends_with(".db")) {
      months.push_back(name.substr(0, name.size() - 3));
    } else if (name.size() == 7 && name[4] == '-' && it->is_directory(sec)) {
      // A month's folder counts even with no database beside it.
      months.push_back(name);
    }
  }
  for (const std::string& month : months) {
    // Zero-padded names sort as text in time order, "2023-12" before "2024-01"; the cutoff month
    // itself stays.
    if (!(month < cutoff)) continue;
    auto open = MonthHasOpenWork(site, month);
    if (!open.ok() || *open) continue;
    removeMonth(ops, month);
  }
}

}  // namespace tevako::ops
