// A site opened for the whole test, for the conversation and job rows.
#pragma once

#include <string>

#include "site_fixture.h"

namespace tevako::localfs {

class RowsTest : public SiteTest {
 protected:
  void SetUp() override { store_ = open(); }
  void TearDown() override {
    EXPECT_THAT(store_.Close(), tevako::testing::IsOk());
    SiteTest::TearDown();
  }
  // A Store whose database cannot be opened: its folder would lie under a
  // plain file.
  Store unopenable() const {
    tmp_.write("plain", "x");
    Store s;
    s.Root = (tmp_ / "plain/site").string();
    return s;
  }
  // "<what> in <site>/site.db: " + cause, the wording of row errors.
  std::string inSiteDB(std::string_view what, std::string_view cause) const {
    return std::string(what) + " in " + site() + "/site.db: " + std::string(cause);
  }

  Store store_;
};

}  // namespace tevako::localfs
