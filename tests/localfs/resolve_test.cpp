/*
 * Checks how a Store with only its Root set turns a loose file reference into a path relative to
 * the site folder. SetUp writes one small tree to disk, some tests add files to it, and then they
 * query fresh bare() stores, so no result depends on an earlier query.
 */
#include <filesystem>

#include "site_fixture.h"

namespace tevako::localfs {
namespace {

class LocalfsResolveTest : public SiteTest {
 protected:
  // 报价.pdf lies in one visible and one hidden folder, so it has a single match only while hidden
  // folders are skipped. a.pdf lies in two visible folders and stays ambiguous.
  void SetUp() override {
    put("网页/about.html");
    put("网页/.about.html.page.json", R"({"uuid":"u1","Title":"关于我们","path":"/about"})");
    put("物料/图片/logo.png");
    put("文档/a/a.pdf");
    put("文档/b/a.pdf");
    put("文档/年度 报告.pdf");
    put("文档/2024/报价.pdf");
    put("文档/.hidden/报价.pdf");  // hidden folders are never searched
  }
};

// A lookup with no match or several gives the input back unchanged: a.pdf fits both 文档/a and 文档/b,
// so the result is still "a.pdf".
TEST_F(LocalfsResolveTest, FindsTheOneFileMeant) {
  struct Row {
    const char* name;
    const char* in;
    const char* want;
  } rows[] = {
      {"existing path", "./网页//about.html", "网页/about.html"},
      {"page title for the name", "网页/关于我们", "网页/about.html"},
      {"title as stem", "网页/关于我们.html", "网页/about.html"},
      {"image by bare name", "logo.png", "物料/图片/logo.png"},
      {"image under a wrong folder", "网页/img/logo.png", "物料/图片/logo.png"},
      {"folder part missing", "文档/报价.pdf", "文档/2024/报价.pdf"},
      {"no-break space", "年度\u00a0报告.pdf", "文档/年度 报告.pdf"},
      {"ideographic space", "文档/年度\u3000报告.pdf", "文档/年度 报告.pdf"},
      {"two candidates", "a.pdf", "a.pdf"},
      {"nothing qualifies", "网页/missing.html", "网页/missing.html"},
      {"parent reference untouched", "../网页/about.html", "../网页/about.html"},
      {"star", "*", "*"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(bare().Resolve(row.in), row.want);
  }
}

// 报价.pdf exists on disk, yet it comes back as given because it is not an image.
TEST_F(LocalfsResolveTest, LocateImageOnlyLooksForMissingImages) {
  struct Row {
    const char* name;
    const char* in;
    const char* want;
  } rows[] = {
      {"missing image", "`logo.png`", "物料/图片/logo.png"},
      {"existing image stays", "物料/图片/logo.png", "物料/图片/logo.png"},
      {"not an image", "报价.pdf", "报价.pdf"},
      {"parent reference", "../logo.png", "../logo.png"},
      {"unknown image", "nothing.png", "nothing.png"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(bare().LocateImage(row.in), row.want);
  }
}

TEST_F(LocalfsResolveTest, FindByBasePrefersAssets) {
  put("网页/logo.png");
  put("物料/logo.png");
  EXPECT_EQ(bare().FindByBase("logo.png"), "物料/图片/logo.png");
  // With the deeper copy gone, 物料/logo.png still wins over 网页/logo.png. The folder x does not
  // exist and is ignored, and a miss gives "" instead of the input.
  std::filesystem::remove(tmp_ / "site/物料/图片/logo.png");
  EXPECT_EQ(bare().FindByBase("x/logo.png"), "物料/logo.png");
  EXPECT_EQ(bare().FindByBase("../logo.png"), "");
  EXPECT_EQ(bare().FindByBase(" "), "");
}

TEST_F(LocalfsResolveTest, VisibleTopsInTreeOrder) {
  put("待办任务/t.md");
  put("images/a.png");
  put("robots.txt");
  put("草稿/d.html");
  put("ops/2026-01.db");
  put("site.db-wal");
  put("blocks.db");
  put(".env");
  put("cache/x");
  put("工件/chat/x");
  put("logo/run/x");
  auto tops = bare().visibleTops();
  ASSERT_THAT(tops, tevako::testing::IsOk());
  EXPECT_THAT(*tops, ::testing::ElementsAre("网页", "物料", "文档", "images", "待办任务",
                                            "robots.txt", "草稿"));
}

}  // namespace
}  // namespace tevako::localfs
