// A temporary site folder and a side connection to its "site.db" for tests.
#pragma once

#include <string>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/sqlite.h"
#include "localfs/reception_hook.h"
#include "localfs/store.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tevako::localfs {

class SiteTest : public tevako::testing::TempDirTest {
 protected:
  void TearDown() override { setCloseReceptionDB(nullptr); }

  // The site folder: <tmp>/site.
  std::string site() const { return (tmp_ / "site").string(); }
  // A Store of the site folder that holds nothing (for path functions).
  Store bare() const {
    Store s;
    s.Root = site();
    return s;
  }
  // Opens the site; the test closes it.
  Store open() const {
    auto s = OpenDir(site());
    EXPECT_THAT(s, tevako::testing::IsOk());
    return s.ok() ? *s : Store{};
  }
  // Writes a file below the site folder.
  void put(std::string_view rel, std::string_view data = "x") const {
    tmp_.write("site/" + std::string(rel), data);
  }
  bool has(std::string_view rel) const { return tmp_.exists("site/" + std::string(rel)); }

  // A connection of the test's own to site.db (created when missing).
  core::sqlite::Db side() const {
    auto db = core::sqlite::Db::open(site() + "/site.db");
    EXPECT_THAT(db, tevako::testing::IsOk());
    return std::move(db).value();
  }
  void exec(std::string_view sql) const {
    auto db = side();
    EXPECT_THAT(db.exec(sql), tevako::testing::IsOk()) << sql;
  }
  // The first column of the first row as text, "" when no row.
  std::string one(std::string_view sql) const {
    auto db = side();
    auto st = db.prepare(sql);
    EXPECT_THAT(st, tevako::testing::IsOk()) << sql;
    if (!st.ok()) return "";
    auto row = st->step();
    return row.ok() && *row ? st->text(0) : "";
  }
  // Every row's columns joined by "|", rows joined by ";".
  std::string rows(std::string_view sql) const {
    auto db = side();
    auto st = db.prepare(sql);
    EXPECT_THAT(st, tevako::testing::IsOk()) << sql;
    std::string out;
    while (st.ok()) {
      auto row = st->step();
      if (!row.ok() || !*row) break;
      if (!out.empty()) out += ";";
      for (int i = 0; i < st->columnCount(); ++i) {
        if (i) out += "|";
        out += st->text(i);
      }
    }
    return out;
  }
};

// A site opened (outside any run) as s_ for the whole test, closed after it.
class OpenSiteTest : public SiteTest {
 protected:
  void SetUp() override { s_ = open(); }
  void TearDown() override {
    EXPECT_THAT(s_.Close(), tevako::testing::IsOk());
    SiteTest::TearDown();
  }
  Store s_;
};

}  // namespace tevako::localfs
