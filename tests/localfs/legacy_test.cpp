/*
 * Opening a site moves folders of an older layout to their present places, and these tests check
 * what moves and what stays. 网页/草稿 becomes 草稿, the contents of 网页/官网展示 go up into 网页, and 文档/粘贴
 * goes to 草稿/粘贴. Each test lays out the old files, and rows where it needs them, before the open
 * under test, since the open does the moving.
 */
#include <filesystem>

#include "localfs/internal/tables.h"
#include "site_fixture.h"

namespace tevako::localfs {
namespace {

using tevako::testing::IsOk;

class LocalfsLegacyTest : public SiteTest {
 protected:
  // Gives a site.db with a page-index table before the first open, as an
  // older program would have left it.
  void oldDatabase(std::string_view sql) {
    // This first open creates the tables, and the page index is added by hand. The rows go in only
    // after the close, so the test's next open is the first one to meet them.
    Store s = open();
    ASSERT_THAT(internal::ensurePageIndexTable(s), IsOk());
    ASSERT_THAT(s.Close(), IsOk());
    exec(sql);
  }
};

// Rows in three tables are keyed by the path, so they must follow the file; a row left under the
// old path would no longer belong to any file.
TEST_F(LocalfsLegacyTest, DraftsLeaveThePagesFolderWithTheirRows) {
  oldDatabase(R"sql(
    INSERT INTO file_versions VALUES ('网页/草稿/a.html', 1, 'v1');
    INSERT INTO page_links VALUES ('u1', '网页/草稿/a.html', '', '');
    INSERT INTO page_index(resource, content_hash) VALUES ('网页/草稿/a.html', 'h');
  )sql");
  put("网页/草稿/a.html", "draft");
  put("网页/草稿/.a.html.page.json", "{}");
  put("网页/草稿/sub/b.html", "b");
  Store s = open();
  EXPECT_EQ(tmp_.read("site/草稿/a.html"), "draft");
  EXPECT_TRUE(has("草稿/.a.html.page.json"));  // hidden entries move too
  EXPECT_TRUE(has("草稿/sub/b.html"));
  EXPECT_FALSE(has("网页/草稿"));
  EXPECT_EQ(rows("SELECT resource FROM file_versions"), "草稿/a.html");
  EXPECT_EQ(rows("SELECT resource FROM page_links"), "草稿/a.html");
  // The moved row, and the draft that opening indexed.
  EXPECT_EQ(rows("SELECT resource FROM page_index ORDER BY resource"), "草稿/a.html;草稿/sub/b.html");
  EXPECT_THAT(s.Close(), IsOk());
}

// The move goes entry by entry: a.html exists on both sides, so neither copy is overwritten and
// the old one stays, while p.html still moves.
TEST_F(LocalfsLegacyTest, ATakenNameStaysWhereItIs) {
  put("草稿/a.html", "new");
  put("网页/草稿/a.html", "old");
  put("网页/官网展示/p.html", "page");
  Store s = open();
  EXPECT_EQ(tmp_.read("site/草稿/a.html"), "new");
  EXPECT_EQ(tmp_.read("site/网页/草稿/a.html"), "old");
  EXPECT_EQ(tmp_.read("site/网页/p.html"), "page");
  EXPECT_FALSE(has("网页/官网展示"));
  EXPECT_THAT(s.Close(), IsOk());
}

TEST_F(LocalfsLegacyTest, PastedFilesMoveToTheDrafts) {
  std::filesystem::create_directories(tmp_ / "site/文档/粘贴");
  Store s = open();
  EXPECT_TRUE(std::filesystem::is_directory(tmp_ / "site/草稿/粘贴"));
  EXPECT_FALSE(has("文档/粘贴"));
  EXPECT_THAT(s.Close(), IsOk());

  // 草稿/粘贴 already exists from the first open, so this time the file has to be merged into an
  // existing folder.
  put("文档/粘贴/shot.png", "png");
  s = open();
  EXPECT_EQ(tmp_.read("site/草稿/粘贴/shot.png"), "png");
  EXPECT_FALSE(has("文档/粘贴"));
  EXPECT_THAT(s.Close(), IsOk());
}

TEST_F(LocalfsLegacyTest, FilesNamedLikeLegacyFoldersStayAndTheSiteOpens) {
  put("网页/草稿", "a page without extension");
  put("网页/官网展示", "another");
  put("文档/粘贴", "a note");
  // OpenDir is called directly so that its status can be asserted: a plain file under a legacy
  // folder name must not make the open fail.
  auto s = OpenDir(site());
  ASSERT_THAT(s, IsOk());
  EXPECT_EQ(tmp_.read("site/网页/草稿"), "a page without extension");
  EXPECT_EQ(tmp_.read("site/网页/官网展示"), "another");
  EXPECT_EQ(tmp_.read("site/文档/粘贴"), "a note");
  EXPECT_THAT(s->Close(), IsOk());
}

TEST_F(LocalfsLegacyTest, ALockedEntryStaysAndTheOpenSucceeds) {
  oldDatabase("INSERT INTO file_locks VALUES ('网页/官网展示/locked.html')");
  put("网页/官网展示/locked.html", "L");
  put("网页/官网展示/free.html", "F");
  Store s = open();
  // The lock keeps its entry at the old path, so the old folder survives too, but its unlocked
  // neighbour still moves.
  EXPECT_TRUE(has("网页/官网展示/locked.html"));
  EXPECT_EQ(tmp_.read("site/网页/free.html"), "F");
  EXPECT_THAT(s.Close(), IsOk());
}

}  // namespace
}  // namespace tevako::localfs
