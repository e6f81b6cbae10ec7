/*
 * Exercises the SQLite wrapper against real files in a fresh temporary folder. Values written with
 * run are read back through prepare, step and the typed column getters, so binding and reading are
 * checked together. Two further tests put threads in contention: one over opening the same new
 * file, the other over errors on one shared connection.
 */
#include "core/sqlite.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tevako::core::sqlite {
namespace {

using ::testing::HasSubstr;
using testing::HasMessage;
using testing::IsOk;

class SqliteTest : public testing::TempDirTest {};

TEST_F(SqliteTest, PlainPathWithUriCharactersOpensThatFile) {
  // SQLite's URI file names give ?, # and % a special meaning. The exists check below passes only
  // if the name was taken literally.
  auto path = tmp_.path() / "a?b#c%20d.db";
  auto db = Db::open(path);
  ASSERT_THAT(db, IsOk());
  ASSERT_THAT(db->exec("CREATE TABLE t(k TEXT PRIMARY KEY, v BLOB, n INTEGER, r REAL)"), IsOk());
  EXPECT_TRUE(std::filesystem::exists(path));

  auto mode = db->prepare("PRAGMA journal_mode");
  ASSERT_THAT(mode, IsOk());
  ASSERT_TRUE(*mode->step());
  EXPECT_EQ(mode->text(0), "wal");
}

TEST_F(SqliteTest, BindsAndReadsEveryType) {
  auto db = Db::open(tmp_ / "t.db");
  ASSERT_THAT(db, IsOk());
  ASSERT_THAT(db->exec("CREATE TABLE t(k TEXT PRIMARY KEY, v BLOB, n INTEGER, r REAL)"), IsOk());
  // The explicit length 3 keeps the embedded NUL; built from the literal alone, the string would
  // end after a.
  std::string bytes("a\0b", 3);
  // 1 << 40 does not fit in 32 bits, so a narrowing bind or read would show. 0.5 has an exact
  // binary form and can be compared with ==.
  ASSERT_THAT(db->run("INSERT INTO t VALUES(?,?,?,?)", "键", Blob{bytes}, int64_t{1} << 40, 0.5), IsOk());
  ASSERT_THAT(db->run("INSERT INTO t VALUES(?,?,?,?)", "null", Null{}, std::optional<int>{}, 0.0), IsOk());
  EXPECT_EQ(db->changes(), 1);

  auto st = db->prepare("SELECT k, v, n, r FROM t ORDER BY rowid");
  ASSERT_THAT(st, IsOk());
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->text(0), "键");
  EXPECT_EQ(st->blob(1), bytes);
  EXPECT_EQ(st->int64(2), int64_t{1} << 40);
  EXPECT_EQ(st->real(3), 0.5);
  ASSERT_TRUE(*st->step());
  // A NULL reads as empty text too, so isNull is what tells it from an empty value.
  EXPECT_TRUE(st->isNull(1));
  EXPECT_EQ(st->text(1), "");
  EXPECT_FALSE(*st->step());

  // An empty view without a data pointer is an empty value, not NULL.
  ASSERT_THAT(db->run("INSERT INTO t VALUES(?,?,?,?)", std::string_view(), Blob{}, 0, 0.0), IsOk());
  // A key bound as NULL would not match k = '', and the step below would then find no row.
  auto empty = db->prepare("SELECT typeof(k), typeof(v) FROM t WHERE k = ''");
  ASSERT_THAT(empty, IsOk());
  ASSERT_TRUE(*empty->step());
  EXPECT_EQ(empty->text(0) + "|" + empty->text(1), "text|blob");

  EXPECT_THAT(db->run("INSERT INTO t VALUES(?,?,?,?)", "键", Null{}, 0, 0.0),
              HasMessage(HasSubstr("UNIQUE constraint failed")));
  EXPECT_THAT(db->prepare("SELEC nonsense"), HasMessage(HasSubstr("syntax error")));
}

TEST_F(SqliteTest, TransactionRollsBackOnError) {
  auto db = Db::open(tmp_ / "t.db");
  ASSERT_THAT(db, IsOk());
  ASSERT_THAT(db->exec("CREATE TABLE t(k INTEGER)"), IsOk());
  // The insert succeeds before the callback fails, so a count of 0 shows that it was undone.
  Status s = transaction(*db, [&]() -> Status {
    TEVAKO_RETURN_IF_ERROR(db->run("INSERT INTO t VALUES(1)"));
    return Error("second step failed");
  });
  EXPECT_THAT(s, HasMessage("second step failed"));
  auto st = db->prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->int64(0), 0);
}

TEST_F(SqliteTest, ConcurrentOpensOfANewFileAllSucceed) {
  // Switching a fresh file to WAL is where two openers collide.
  for (int round = 0; round < 20; ++round) {
    auto path = tmp_.path() / ("new" + std::to_string(round) + ".db");
    // Sized before the threads start, so the references they hold stay valid; each thread writes
    // its own slot.
    std::vector<Status> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results) {
      threads.emplace_back([&path, &r] {
        auto db = Db::open(path);
        r = db.ok() ? db->exec("CREATE TABLE IF NOT EXISTS t(k)") : Status(db.error());
      });
    }
    for (auto& t : threads) t.join();
    for (auto& r : results) EXPECT_THAT(r, IsOk());
  }
}

TEST_F(SqliteTest, EachFailureCarriesItsOwnMessageOnASharedConnection) {
  auto db = Db::open(tmp_ / "shared.db");
  ASSERT_THAT(db, IsOk());
  ASSERT_THAT(db->exec("CREATE TABLE t(k INTEGER PRIMARY KEY)"), IsOk());
  ASSERT_THAT(db->run("INSERT INTO t VALUES(1)"), IsOk());
  // Two threads fail on one connection in different ways; every error must
  // be its own call's, not the other thread's.
  std::atomic<int> wrong{0};
  auto hammer = [&](const char* sql, const char* own) {
    for (int i = 0; i < 3000; ++i) {
      Status s = db->run(sql);
      if (s.ok() || s.error().message().find(own) == std::string::npos) ++wrong;
    }
  };
  // The missing table fails while the statement is compiled, the duplicate key while it runs.
  std::thread a(hammer, "SELECT * FROM missing_table_a", "missing_table_a");
  std::thread b(hammer, "INSERT INTO t VALUES(1)", "UNIQUE constraint failed");
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace tevako::core::sqlite
