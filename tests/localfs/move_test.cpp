/*
 * Checks what moving and renaming do to a file or folder, its hidden meta file, the table rows
 * keyed by its path, and the steps recorded for undo. Tests set up files and rows, call MoveInto
 * or Rename, and compare disk, tables and steps. Moving a file is recorded as a create or modify,
 * a change to the meta file if there is one, and a delete, while a folder move records no steps.
 * Refused calls must leave files and steps untouched.
 */
#include "localfs/internal/tables.h"
#include "file_ops_fixture.h"
#include "localfs/errors.h"

namespace tevako::localfs {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tevako::testing::ErrorIs;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// Adds a page that has a row in all three tables keyed by path, and a one-line view of those rows,
// so a test can see at once whether any were left behind.
class LocalfsMoveTest : public FileOpsTest {
 protected:
  // A bound page with a version and an index row.
  void boundPage(std::string_view rel, std::string_view uuid) {
    page(rel, uuid, "<p>" + std::string(uuid) + "</p>");
    exec("INSERT INTO file_versions VALUES('" + std::string(rel) + "', 1, 'v1')");
    // The index table is created on demand, so it has to be ensured before the direct insert.
    ASSERT_THAT(internal::ensurePageIndexTable(s_), IsOk());
    exec("INSERT INTO page_index(resource, content_hash) VALUES('" + std::string(rel) + "', 'h')");
  }
  // Gives "uuid|versions|hash" for one path. A missing row reads as an empty part, so a path that
  // nothing refers to any more gives "||".
  std::string rowsOf(std::string_view resource) {
    std::string r(resource);
    return one("SELECT uuid FROM page_links WHERE resource = '" + r + "'") + "|" +
           one("SELECT group_concat(version) FROM file_versions WHERE resource = '" + r + "'") +
           "|" + one("SELECT content_hash FROM page_index WHERE resource = '" + r + "'");
  }
};

TEST_F(LocalfsMoveTest, FileMoveCarriesEverythingAndIsCaptured) {
  boundPage("网页/a.html", "u1");
  auto moved = s_.MoveInto("网页/a.html", "草稿");
  ASSERT_THAT(moved, IsOk());
  EXPECT_EQ(*moved, "草稿/a.html");
  EXPECT_EQ(read("草稿/a.html"), "<p>u1</p>");
  EXPECT_FALSE(has("网页/a.html"));
  EXPECT_FALSE(has("网页/.a.html.page.json"));
  EXPECT_EQ(bare().readMeta("草稿/a.html").valueOr(pageMeta{}).uuid, "u1");
  // All three rows must follow the file to its new path, and the old path must keep none of them.
  EXPECT_EQ(rowsOf("草稿/a.html"), "u1|1|h");
  EXPECT_EQ(rowsOf("网页/a.html"), "||");
  EXPECT_THAT(steps(), ElementsAre("create 草稿/a.html",
                                   "rename 网页/.a.html.page.json>草稿/.a.html.page.json",
                                   "delete 网页/a.html"));
  // The delete step keeps the bytes the source held, so the file can be brought back.
  EXPECT_EQ(before(2), "<p>u1</p>");
}

TEST_F(LocalfsMoveTest, FileMoveEdgeCases) {
  put("网页/a.html", "new");
  put("草稿/a.html", "old");
  put("草稿/.a.html.page.json", R"({"uuid":"keep"})");
  put("网页/.a.html.page.json", R"({"uuid":"drop"})");

  // Into its own folder: nothing happens.
  EXPECT_EQ(s_.MoveInto("网页/a.html", "网页").valueOr("?"), "网页/a.html");
  EXPECT_THAT(steps(), IsEmpty());
  // Onto a file of the same name: replaced; the destination keeps its meta.
  EXPECT_EQ(s_.MoveInto(" 网页/a.html ", "草稿/").valueOr("?"), "草稿/a.html");
  EXPECT_EQ(read("草稿/a.html"), "new");
  EXPECT_EQ(bare().readMeta("草稿/a.html").valueOr(pageMeta{}).uuid, "keep");
  EXPECT_FALSE(has("网页/.a.html.page.json"));
  // The destination existed, so its step is a modify and not a create. Its own meta stays, which
  // is why the source's meta is deleted here where the plain move renames it.
  EXPECT_THAT(steps(), ElementsAre("modify 草稿/a.html", "delete 网页/.a.html.page.json",
                                   "delete 网页/a.html"));
}

// A page moved onto a bound page of the same name: the destination keeps
// its meta, so its binding must follow that meta, not the moved source.
TEST_F(LocalfsMoveTest, FileMovedOntoABoundPageStaysBoundToItsOwnMeta) {
  // Two variants of the same collision: 网页/sub/a.html has a meta with its own uuid, while the meta
  // of 网页/sub/b.html has none.
  page("网页/a.html", "src", "new");
  page("网页/sub/a.html", "dst", "old");
  page("网页/b.html", "src2", "new");
  put("网页/sub/b.html", "old");
  put("网页/sub/.b.html.page.json", R"({"title":"无标识"})");

  EXPECT_EQ(s_.MoveInto("网页/a.html", "网页/sub").valueOr("?"), "网页/sub/a.html");
  EXPECT_EQ(s_.MoveInto("网页/b.html", "网页/sub").valueOr("?"), "网页/sub/b.html");
  EXPECT_EQ(read("网页/sub/a.html"), "new");
  EXPECT_EQ(bare().readMeta("网页/sub/a.html").valueOr(pageMeta{}).uuid, "dst");
  EXPECT_TRUE(unpublished("网页/sub/a.html"));
  // The uuids src and src2 both lose their binding. The second destination has no uuid in its
  // meta, so it gets no row at all, and dst is the single one left.
  EXPECT_EQ(rows("SELECT uuid, resource FROM page_links ORDER BY uuid"), "dst|网页/sub/a.html");
  // The lookup must succeed and find nothing. The "?" fallback keeps a failed lookup from looking
  // like that.
  EXPECT_EQ(s_.lookupPage("src").valueOr("?"), std::nullopt);
}

TEST_F(LocalfsMoveTest, FolderMoveIsARename) {
  put("网页/a/b.html", "b");
  // A folder's meta file lies beside the folder, not in it, so renaming the folder does not carry
  // it along; it has to be moved as well.
  put("网页/.a.page.json", "{}");
  exec("INSERT INTO file_versions VALUES('网页/a/b.html', 1, 'v1')");
  auto moved = s_.MoveInto("网页/a", "草稿");
  ASSERT_THAT(moved, IsOk());
  EXPECT_EQ(*moved, "草稿/a");
  EXPECT_EQ(read("草稿/a/b.html"), "b");
  EXPECT_TRUE(has("草稿/.a.page.json"));
  EXPECT_FALSE(has("网页/a"));
  // Rows of files beneath the folder are keyed by full path, so they must be rewritten although
  // the file itself was never named in the call.
  EXPECT_EQ(one("SELECT resource FROM file_versions"), "草稿/a/b.html");
  EXPECT_THAT(steps(), IsEmpty());
  // Next to a sibling whose name only begins the same.
  put("网页/ab/x.html");
  EXPECT_EQ(s_.MoveInto("草稿/a", "网页/ab").valueOr("?"), "网页/ab/a");
}

TEST_F(LocalfsMoveTest, Refusals) {
  put("网页/a/b/c.html");
  put("草稿/a/x.html");
  put("网页/f.html");
  // One lock serves two rows of the table: the locked file as the source, and the folder 网页 that
  // contains it.
  ASSERT_THAT(s_.SetLock("网页/f.html", true), IsOk());
  struct Row {
    const char* name;
    const char* path;
    const char* target;
    const char* message;
  };
  // The site root is refused differently on each side: as a source it is an invalid argument, as a
  // target it counts as a path outside the site. Moving a folder onto itself gets the same message
  // as moving it into its own subfolder.
  for (const Row& row : std::vector<Row>{
           {"system folder", "物料", "草稿", "系统目录不能移动"},
           {"into itself", "网页/a", "网页/a/b", "不能把目录移到自己里面"},
           {"onto itself", "网页/a", "网页/a", "不能把目录移到自己里面"},
           {"name taken", "网页/a", "草稿", "目标里已有同名目录"},
           {"site root as target", "网页/a", "", "不能读写当前站点以外的路径"},
           {"site root as source", "", "草稿", "invalid argument"},
           {"locked source", "网页/f.html", "草稿", "校验未过：「网页/f.html」已上锁，只能阅读，不能修改。调整：改其它未上锁的路径，或请用户在资源树点开锁后再写。"},
           {"lock beneath", "网页", "草稿", "校验未过：「网页」里面有上锁的内容，只能阅读，不能修改。调整：改其它未上锁的路径，或请用户在资源树点开锁后再写。"},
       }) {
    SCOPED_TRACE(row.name);
    EXPECT_THAT(s_.MoveInto(row.path, row.target), HasMessage(row.message));
  }
  // Callers may branch on the kind of error and not on its text, so the kinds are checked apart
  // from the messages.
  EXPECT_THAT(s_.MoveInto("", "草稿"), ErrorIs(kErrInvalid));
  EXPECT_THAT(s_.MoveInto("网页/a", ""), ErrorIs(kErrOutside));
  EXPECT_THAT(s_.MoveInto("网页/none.html", "草稿"), ErrorIs(core::kFileNotFound));
  EXPECT_TRUE(has("网页/a/b/c.html"));
  EXPECT_THAT(steps(), IsEmpty());
}

TEST_F(LocalfsMoveTest, RenameCarriesMetaAndRows) {
  boundPage("网页/a.html", "u1");
  // The name is made safe, and the caller learns the path it made.
  auto renamed = s_.Rename("网页/a.html", " ../b.html ");
  ASSERT_THAT(renamed, IsOk());
  EXPECT_EQ(*renamed, "网页/b.html");
  EXPECT_EQ(read("网页/b.html"), "<p>u1</p>");
  EXPECT_FALSE(has("网页/a.html"));
  EXPECT_TRUE(has("网页/.b.html.page.json"));
  EXPECT_FALSE(has("网页/.a.html.page.json"));
  EXPECT_EQ(rowsOf("网页/b.html"), "u1|1|h");
  // The file is renamed before its meta, and both renames are recorded, so an undo can take back
  // the pair.
  EXPECT_THAT(steps(), ElementsAre("rename 网页/a.html>网页/b.html",
                                   "rename 网页/.a.html.page.json>网页/.b.html.page.json"));

  // A file directly in the site has no folder part in its path, and renaming must cope with that.
  put("top.txt");
  ASSERT_THAT(s_.Rename("top.txt", "top2.txt"), IsOk());
  EXPECT_TRUE(has("top2.txt"));
}

TEST_F(LocalfsMoveTest, RenameRecordsTheNameAsItIsRead) {
  // The folder a has to exist: "a%2Fb.txt" reads as a/b.txt, and without the folder that rename
  // could fail for want of a destination instead of being refused as a name.
  put("a/.keep", "");
  put("x.txt", "x");
  // "%41" reads as "A", as in every other path; the ledger names the file
  // the rename made, so an undo finds it.
  auto renamed = s_.Rename("x.txt", "%41.txt");
  ASSERT_THAT(renamed, IsOk());
  EXPECT_EQ(*renamed, "A.txt");
  EXPECT_EQ(read("A.txt"), "x");
  EXPECT_THAT(steps(), ElementsAre("rename x.txt>A.txt"));
  // A name that reads as a path elsewhere is no name.
  EXPECT_THAT(s_.Rename("A.txt", "a%2Fb.txt"), ErrorIs(kErrInvalid));
  // "%2e%2e" reads as "..", which leads out of the site, so the error differs from the one for a
  // name with a slash in it.
  EXPECT_THAT(s_.Rename("A.txt", "%2e%2e"), ErrorIs(kErrOutside));
  EXPECT_EQ(read("A.txt"), "x");
  EXPECT_FALSE(has("a/b.txt"));
  EXPECT_THAT(steps(), ElementsAre("rename x.txt>A.txt"));
}

TEST_F(LocalfsMoveTest, RenameRefusesBeforeCapturing) {
  boundPage("网页/a.html", "u1");
  put("网页/b.html", "b");
  EXPECT_THAT(s_.Rename("网页/a.html", "b.html"), ErrorIs(kErrExist));
  EXPECT_THAT(s_.Rename("网页/a.html", "b.html"), HasMessage("file already exists"));
  // Nothing usable is left of " /.. " once it is cleaned, so it is refused as an invalid name.
  EXPECT_THAT(s_.Rename("网页/a.html", " /.. "), ErrorIs(kErrInvalid));
  EXPECT_THAT(s_.Rename("网页/none.html", "c.html"), ErrorIs(core::kFileNotFound));
  EXPECT_THAT(s_.Rename("../a.html", "c.html"), ErrorIs(kErrOutside));
  EXPECT_EQ(read("网页/a.html"), "<p>u1</p>");
  EXPECT_EQ(read("网页/b.html"), "b");
  EXPECT_TRUE(has("网页/.a.html.page.json"));
  EXPECT_EQ(rowsOf("网页/a.html"), "u1|1|h");
  // None of the refusals may leave a step behind; an undo would otherwise try to reverse a rename
  // that never took place.
  EXPECT_THAT(steps(), IsEmpty());
}

}  // namespace
}  // namespace tevako::localfs
