#include "ops/prune.h"

#include "ledger_fixture.h"
#include "ops/runs.h"

namespace tevako::ops::testing {
namespace {

namespace fs = std::filesystem;

class PruneTest : public LedgerTest {
 protected:
  // A month with a database, an archive file and a blob.
  void month(core::SysTime t, bool openWork) {
    clock_.set(t);
    std::string run = idAt("run", t);
    ASSERT_THAT(record(run, "", "w-x", "", {{"before.body", std::string(300000, 'x')}}), IsOk());
    if (!openWork) {
      ASSERT_THAT(SetWorkStatus(site(), run, "closed", "", "", "", "w-x", "", clock_), IsOk());
    }
  }
  // The entries of a folder, less SQLite's side files of open databases.
  std::vector<std::string> listing(std::string_view rel) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp_ / rel)) {
      std::string name = e.path().filename().string();
      if (!name.ends_with("-wal") && !name.ends_with("-shm")) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(PruneTest, RemovesClosedMonthsOlderThanSixMonthsAndOldDayLogs) {
  month(at(2026, 4, 10), false);
  month(at(2026, 5, 31), false);
  month(at(2026, 6, 1), false);
  month(at(2026, 3, 2), true);  // open work keeps its month
  fs::create_directories(tmp_ / "ops/2025-01");  // a month folder without a database
  tmp_.write("ops/notes.txt", "stays");
  tmp_.write("logo/run/2026-12-01.jsonl", "old");
  tmp_.write("logo/run/2026-12-02.jsonl", "old by two hours");
  tmp_.write("logo/run/2026-12-03.jsonl", "recent");
  tmp_.write("logo/model/2026-11-30", "old, without ending");
  tmp_.write("logo/model/today.jsonl", "not a date");
  tmp_.write("logo/model/2026-02-30.jsonl", "no such day");

  // 16 December 2026, 10:00 in Shanghai is 02:00 UTC: 2 December 00:00 UTC
  // is more than 14 days before, 3 December is not.
  Prune(site(), at(2026, 12, 16, 10));

  EXPECT_EQ(listing("ops"), (std::vector<std::string>{"2026-03", "2026-03.db", "2026-06",
                                                      "2026-06.db", "last.json", "notes.txt"}));
  EXPECT_FALSE(fs::is_empty(tmp_ / "ops/2026-03/blob"));
  EXPECT_EQ(listing("logo/run"), (std::vector<std::string>{"2026-12-03.jsonl"}));
  EXPECT_EQ(listing("logo/model"), (std::vector<std::string>{"2026-02-30.jsonl", "today.jsonl"}));
}

TEST_F(PruneTest, CutoffCarriesAMissingDayIntoTheNextMonth) {
  // 31 August back six months is "31 February", i.e. 3 March: February goes,
  // March stays.
  month(at(2026, 2, 20), false);
  month(at(2026, 3, 1), false);
  Prune(site(), at(2026, 8, 31));
  EXPECT_FALSE(tmp_.exists("ops/2026-02.db"));
  EXPECT_FALSE(tmp_.exists("ops/2026-02"));
  EXPECT_TRUE(tmp_.exists("ops/2026-03.db"));
}

TEST_F(PruneTest, PrunedMonthCanBeRecordedAgain) {
  month(at(2026, 1, 10), false);
  Prune(site(), at(2026, 12, 16));
  ASSERT_FALSE(tmp_.exists("ops/2026-01.db"));
  // The ledger may still have had the month open; a new step must land in a
  // fresh database that can be read back by another connection.
  clock_.set(at(2026, 1, 11));
  std::string run = idAt("run", at(2026, 1, 11));
  ASSERT_THAT(record(run), IsOk());
  EXPECT_EQ(rows("2026-01", "SELECT COUNT(*) FROM steps")[0][0], "1");
}

TEST_F(PruneTest, MissingOrBlankSiteIsHarmless) {
  Prune(site(), at(2026, 12, 16));
  Prune("", core::SysTime{});
  EXPECT_FALSE(tmp_.exists("ops"));
}

}  // namespace
}  // namespace tevako::ops::testing
