// A site folder with an opened Store, closed (with its reception database)
// at the end of the test.
#pragma once

#include <gtest/gtest.h>

#include "localfs/store.h"
#include "support/temp_dir.h"

namespace tevako::reception {

class SiteTest : public tevako::testing::TempDirTest {
 protected:
  void SetUp() override {
    auto s = localfs::OpenDir((tmp_ / "site").string());
    ASSERT_TRUE(s.ok()) << s.error().message();
    store_ = *s;
  }
  void TearDown() override { (void)store_.Close(); }
  localfs::Store store_;
};

}  // namespace tevako::reception
