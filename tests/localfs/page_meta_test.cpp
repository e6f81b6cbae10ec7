/*
 * Tests the JSON file that keeps a page's uuid, title, path and flags: how its name is formed, how
 * its text is decoded and how a store reads it by the page's path. Only the last test needs a site
 * on disk.
 */
#include "localfs/page_meta.h"

#include "core/files.h"
#include "localfs/errors.h"
#include "site_fixture.h"

namespace tevako::localfs {
namespace {

using tevako::testing::ErrorIs;
using tevako::testing::IsOk;

// The page's extension stays in the name, so pages that differ only in extension get separate meta
// files.
TEST(LocalfsPageMeta, MetaFileSitsBesideThePage) {
  EXPECT_EQ(metaRel("网页/关于我们.html"), "网页/.关于我们.html.page.json");
  EXPECT_EQ(metaRel("a.html"), ".a.html.page.json");
  EXPECT_EQ(metaRel("网页/sub/x"), "网页/sub/.x.page.json");
}

// Keys match in any case, unknown keys are skipped and null leaves a field unset, but a value of
// the wrong type fails the whole decoding.
TEST(LocalfsPageMeta, DecodesLeniently) {
  pageMeta m;
  ASSERT_THAT(decodeMeta(R"({"UUID":"u1","Title":"关于","path":"/about","Meta":["a","b"],)"
                         R"("innav":true,"updated":"2026-03-01T08:00:00.5+08:00","extra":1,)"
                         R"("unpublished":null})",
                         m),
              IsOk());
  EXPECT_EQ(m.uuid, "u1");
  EXPECT_EQ(m.title, "关于");
  EXPECT_EQ(m.path, "/about");
  EXPECT_THAT(m.meta.value_or(std::vector<std::string>{"?"}), ::testing::ElementsAre("a", "b"));
  EXPECT_TRUE(m.inNav);
  ASSERT_TRUE(m.updated.has_value());
  EXPECT_EQ(core::formatRFC3339UTC(*m.updated, true), "2026-03-01T00:00:00.5Z");
  EXPECT_FALSE(m.unpublished);

  pageMeta unset;
  // The year 1 timestamp stands for "no time" and decodes to an empty optional, not to a date.
  ASSERT_THAT(decodeMeta(R"({"uuid":"","meta":null,"updated":"0001-01-01T00:00:00Z"})", unset),
              IsOk());
  EXPECT_FALSE(unset.meta.has_value());
  EXPECT_FALSE(unset.updated.has_value());

  for (const char* bad : {"[1]", "{", R"({"title":5})", R"({"updated":"yesterday"})"}) {
    SCOPED_TRACE(bad);
    pageMeta b;
    EXPECT_FALSE(decodeMeta(bad, b).ok());
  }
}

class LocalfsReadMetaTest : public SiteTest {};

TEST_F(LocalfsReadMetaTest, ReadsTheFileBesideThePage) {
  put("网页/.a.html.page.json", R"({"uuid":"u1","title":"A"})");
  auto m = bare().readMeta("网页/a.html");
  ASSERT_THAT(m, IsOk());
  EXPECT_EQ(m->title, "A");
  EXPECT_THAT(bare().readMeta("网页/b.html"), ErrorIs(core::kFileNotFound));
  EXPECT_THAT(bare().readMeta("../x.html"), ErrorIs(kErrOutside));
}

}  // namespace
}  // namespace tevako::localfs
