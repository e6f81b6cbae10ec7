#include "ops/internal/month_db.h"

#include "ledger_fixture.h"
#include "ops/list_steps.h"

namespace tevako::ops::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::SizeIs;

class MonthCacheTest : public LedgerTest {};

// The ledger keeps month connections open between calls. A month file that
// was removed (pruned, or the site folder deleted and made again) must not
// be written through the old connection, and closing that connection must
// not delete the "-wal" and "-shm" files that now belong to a new database
// of the same name.
TEST_F(MonthCacheTest, ReplacedMonthFileIsNeitherWrittenThroughNorDamaged) {
  std::string december = idAt("run", at(2026, 12, 1));
  ASSERT_THAT(record(december), IsOk());

  fs::path path = internal::monthDBPath(site(), "2026-12");
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
  // Someone else's database now has that name, its rows still in its WAL.
  auto other = core::sqlite::Db::open(path);
  ASSERT_THAT(other, IsOk());
  ASSERT_THAT(other->exec("CREATE TABLE t(v TEXT); INSERT INTO t VALUES('kept')"), IsOk());

  // Sixteen other months push the December connection out of the cache.
  for (int m = 1; m <= 16; ++m) {
    std::string run = idAt("run", at(2024 + (m - 1) / 12, (m - 1) % 12 + 1, 2));
    ASSERT_THAT(record(run), IsOk());
  }
  EXPECT_TRUE(fs::exists(path.string() + "-wal"));
  auto reader = core::sqlite::Db::open(path);
  ASSERT_THAT(reader, IsOk());
  auto q = reader->prepare("SELECT v FROM t");
  ASSERT_THAT(q, IsOk());
  ASSERT_THAT(q->step(), ::testing::Optional(true));
  EXPECT_EQ(q->text(0), "kept");
}

TEST_F(MonthCacheTest, RemovedSiteLedgerStartsAfresh) {
  std::string run = idAt("run", at(2026, 12, 1));
  ASSERT_THAT(record(run), IsOk());
  fs::remove_all(tmp_ / "ops");
  auto again = record(run);
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(again->Step, "s00001");
  EXPECT_THAT(rows("2026-12", "SELECT step FROM steps"), SizeIs(1));
}

}  // namespace
}  // namespace tevako::ops::testing
