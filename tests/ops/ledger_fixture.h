// A site folder in a temporary directory, a fixed clock in a fixed zone, and
// a look into the month databases, for the ledger's tests.
#pragma once

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/sqlite.h"
#include "ops/internal/month_db.h"
#include "ops/record_step.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tevako::ops::testing {

using tevako::testing::ErrorIs;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

class LedgerTest : public tevako::testing::TempDirTest {
 protected:
  LedgerTest() {
    // Months and created_at are local time; pin the zone so tests do not
    // depend on the machine's.
    core::setLocalZoneForTesting("Asia/Shanghai");
    clock_.set(at(2026, 12, 16));
  }
  ~LedgerTest() override { core::setLocalZoneForTesting(""); }

  std::string site() const { return tmp_.path().string(); }

  static core::SysTime at(int y, int mo, int d, int h = 12, int mi = 0, int s = 0) {
    return core::fromLocal(y, mo, d, h, mi, s);
  }
  // An identifier whose tail time is `t` (not through newId, whose process-wide
  // counter never goes back, so a test's month would depend on earlier tests).
  static std::string idAt(std::string_view prefix, core::SysTime t) {
    return fmt::format("{}-{}", prefix, core::unixNanos(t));
  }

  // Records an "api" step with the given tags and archive files.
  core::Result<Step> record(std::string_view run, std::string_view session = "",
                            std::string_view work = "", std::string_view item = "",
                            const ArchiveFiles& files = {}, std::string_view kind = "api") {
    Step s;
    s.Kind = kind;
    s.Fn = "save";
    s.Action = "update";
    return RecordStep(site(), session, run, work, item, s, files, clock_);
  }

  // Rows of `sql` in the month's database, each column as text.
  std::vector<std::vector<std::string>> rows(std::string_view month, std::string_view sql) {
    std::vector<std::vector<std::string>> out;
    auto db = core::sqlite::Db::open(internal::monthDBPath(site(), month));
    EXPECT_THAT(db, IsOk());
    if (!db.ok()) return out;
    auto st = db->prepare(sql);
    EXPECT_THAT(st, IsOk());
    if (!st.ok()) return out;
    for (;;) {
      auto r = st->step();
      if (!r.ok() || !*r) break;
      std::vector<std::string> row;
      for (int i = 0; i < st->columnCount(); ++i) row.push_back(st->text(i));
      out.push_back(std::move(row));
    }
    return out;
  }

  core::FixedClock clock_{core::SysTime{}};
};

}  // namespace tevako::ops::testing
