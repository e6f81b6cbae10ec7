// Reading the works row of a work id from a site's month ledgers, for tests
// of what the work-list engine records there.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/sqlite.h"

namespace tevako::kernel::testing {

// Session, status and goal of the work's row; none when no ledger has it.
inline std::vector<std::string> ledgerRow(const std::filesystem::path& site, const std::string& workID) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(site / "ops", ec)) {
    if (e.path().extension() != ".db") continue;
    auto db = core::sqlite::Db::open(e.path());
    EXPECT_TRUE(db.ok());
    if (!db.ok()) continue;
    auto st = db->prepare("SELECT session_id, status, goal FROM works WHERE work_id = ?");
    EXPECT_TRUE(st.ok());
    if (!st.ok() || !st->bind(1, workID).ok()) continue;
    auto row = st->step();
    if (row.ok() && *row) return {st->text(0), st->text(1), st->text(2)};
  }
  return {};
}

}  // namespace tevako::kernel::testing
