// Where the screenshots and the outside tools' images go.
#include "kernel/tool/browser_cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"
#include "support/run_dir.h"

namespace tevako::kernel::tool {
namespace {

using tevako::testing::IsOk;

class BrowserCacheTest : public tevako::testing::RunDirTest {};

TEST_F(BrowserCacheTest, TheSiteFolderFirstThenTheRunFolder) {
  Env e;
  e.Dir = "/srv/sites/a/";
  EXPECT_EQ(browserCacheRoot(&e).valueOr(""), "/srv/sites/a/cache/browser");
  e.Dir = "  ";
  EXPECT_EQ(browserCacheRoot(&e).valueOr(""), (tmp_ / "cache/browser").string());
  EXPECT_EQ(browserCacheRoot(nullptr).valueOr(""), (tmp_ / "cache/browser").string());
  // Nothing is made on the way.
  EXPECT_FALSE(tmp_.exists("cache"));
}

}  // namespace
}  // namespace tevako::kernel::tool
