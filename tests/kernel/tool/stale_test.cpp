/*
 * Checks that experiences tied to a changed path are marked stale. Paths go through the same
 * cleaning that stepPath shows, and the store opened here reads back what markStale wrote to the
 * site folder.
 */
#include "kernel/tool/stale.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/tool/experience_rows.h"
#include "localfs/store.h"
#include "site_fixture.h"
#include "support/matchers.h"

namespace tevako::kernel::tool {
namespace {

using ::testing::ElementsAre;
using tevako::testing::IsOk;

// Blanks, leading "./" runs and outer slashes go, and backslashes become slashes; a path with
// nothing left gives an empty string.
TEST(StepPath, Forms) {
  struct Row {
    std::string in, want;
  };
  const std::vector<Row> rows = {
      {" ./././网页\\子\\a.html/ ", "网页/子/a.html"},
      {"网页/a.html", "网页/a.html"},
      {"/网页/", "网页"},
      {".", ""},
      {"/", ""},
      {"  ", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(stepPath(row.in), row.want);
  }
}

class MarkStaleTest : public SiteFixture {
 protected:
  // The fixture's constructor has already created env_.Dir, so the store can open it here.
  void SetUp() override {
    auto opened = localfs::OpenDir(env_.Dir);
    ASSERT_THAT(opened, IsOk());
    store_ = std::move(*opened);
    env_.Trace = [this](std::string_view title, std::string_view body) {
      traces_.push_back(std::string(title) + " " + std::string(body));
    };
  }
  void TearDown() override { (void)store_.Close(); }
  void experience(const std::string& path) { addExperience(store_, path, path); }
  std::vector<std::string> stale() { return staleExperiences(store_); }
  localfs::Store store_;
  std::vector<std::string> traces_;
};

TEST_F(MarkStaleTest, MarksBothSpellingsOnce) {
  experience("网页/old.html");
  experience("旧/old.html");
  experience("网页/other.html");
  markStale(&env_, " .\\旧\\old.html ", "网页/old.html");
  EXPECT_THAT(stale(), ElementsAre("网页/old.html", "旧/old.html"));
  // The second path is traced first, and each path reports its own count.
  EXPECT_THAT(traces_, ElementsAre("记忆过期 网页/old.html 涉及 1 条经验", "记忆过期 旧/old.html 涉及 1 条经验"));
}

TEST_F(MarkStaleTest, TheSameOrAnEmptyFirstPathMarksTheSecondOnly) {
  experience("草稿/a.md");
  experience("草稿/b.md");
  // Both arguments clean to the same path, so it is marked and traced once, not twice.
  markStale(&env_, "./草稿/a.md/", "草稿/a.md");
  markStale(&env_, "", "草稿/b.md");
  EXPECT_THAT(stale(), ElementsAre("草稿/a.md", "草稿/b.md"));
  EXPECT_THAT(traces_, ElementsAre("记忆过期 草稿/a.md 涉及 1 条经验", "记忆过期 草稿/b.md 涉及 1 条经验"));
  markStale(nullptr, "草稿/a.md", "草稿/a.md");  // no Env: nothing to do
}

}  // namespace
}  // namespace tevako::kernel::tool
