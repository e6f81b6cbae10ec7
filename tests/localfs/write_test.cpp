/*
 * Checks what a write through the site store does to the disk, the step ledger, the version
 * history and a page's unpublished mark. Tests prepare files with put or page, act through s_ or a
 * retagged copy of it, then compare the disk with steps(). Recording comes before the change, so a
 * refused or unrecordable operation has to leave both as they were. The run and turn tags decide
 * whether a write is recorded and versioned.
 */
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "file_ops_fixture.h"
#include "localfs/errors.h"

namespace tevako::localfs {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using tevako::testing::ErrorIs;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// Keeps only the permission bits. The struct starts zeroed, so a path that cannot be read gives 0
// and fails the comparison.
unsigned mode(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

class LocalfsWriteTest : public FileOpsTest {};

TEST_F(LocalfsWriteTest, CapturesCreateAndModifyButNotTheSameContent) {
  ASSERT_THAT(s_.Write("网页/new/a.html", "one"), IsOk());
  // The repeated content adds no step, so three writes yield the folder, one create and one
  // modify.
  ASSERT_THAT(s_.Write("网页/new/a.html", "one"), IsOk());
  ASSERT_THAT(s_.Write("网页/new/a.html", "two"), IsOk());
  EXPECT_EQ(read("网页/new/a.html"), "two");
  EXPECT_EQ(mode(tmp_ / "site/网页/new/a.html"), 0644u);
  EXPECT_EQ(mode(tmp_ / "site/网页/new"), 0755u);
  // The folder made for the file is recorded too, so an undo takes it away.
  EXPECT_THAT(steps(), ElementsAre("mkdir 网页/new", "create 网页/new/a.html",
                                   "modify 网页/new/a.html"));
  // Counted from 0, step 2 is the modify, and its saved content is what the file held before
  // "two".
  EXPECT_EQ(before(2), "one");
}

TEST_F(LocalfsWriteTest, CapturesTheSitePathWhateverTheSpelling) {
  put("网页/a.html", "old");
  ASSERT_THAT(s_.Write("/网页/a.html", "new"), IsOk());
  // An absolute path below the site folder is cut down to the part after it.
  ASSERT_THAT(s_.Write(site() + "/网页/b.html", "b"), IsOk());
  // The backquotes are dropped and %2F is read as a slash, so the file lands in the folder.
  ASSERT_THAT(s_.Write("`网页%2Fc.html`", "c"), IsOk());
  EXPECT_EQ(read("网页/c.html"), "c");
  EXPECT_THAT(steps(), ElementsAre("modify 网页/a.html", "create 网页/b.html", "create 网页/c.html"));
}

TEST_F(LocalfsWriteTest, UnpublishedOnlyForChangedBoundPagesOutsideDrafts) {
  page("网页/a.html", "u1", "same");
  page("草稿/d.html", "u2", "same");
  ASSERT_THAT(s_.Write("网页/a.html", "same"), IsOk());
  EXPECT_FALSE(unpublished("网页/a.html"));
  EXPECT_THAT(steps(), IsEmpty());

  ASSERT_THAT(s_.Write("网页/a.html", "changed"), IsOk());
  EXPECT_TRUE(unpublished("网页/a.html"));
  // The meta is rewritten in its one form, everything else kept.
  EXPECT_EQ(read("网页/.a.html.page.json"),
            R"({"uuid":"u1","title":"T u1","path":"/p","meta":null,)"
            R"("updated":"0001-01-01T00:00:00Z","unpublished":true})");

  // The same change to a page in the drafts folder leaves its mark unset.
  ASSERT_THAT(s_.Write("草稿/d.html", "changed"), IsOk());
  EXPECT_FALSE(unpublished("草稿/d.html"));
}

TEST_F(LocalfsWriteTest, RefusalsCaptureNothing) {
  struct Row {
    const char* name;
    const char* path;
    const char* content;
    const char* message;
  };
  ASSERT_THAT(s_.SetLock("文档", true), IsOk());
  for (const Row& row : std::vector<Row>{
           {"markup on an image", "物料/图片/hero.png", "<!DOCTYPE html><p>", "不能把网页正文写进图片"},
           {"locked folder", "文档/a.txt", "x", "已上锁"},
           {"outside", "../escape.txt", "x", "不能读写当前站点以外的路径"},
       }) {
    SCOPED_TRACE(row.name);
    EXPECT_THAT(s_.Write(row.path, row.content), HasMessage(HasSubstr(row.message)));
  }
  EXPECT_FALSE(has("物料/图片/hero.png"));
  EXPECT_FALSE(has("文档/a.txt"));
  // The site is the "site" folder below tmp_, so "../escape.txt" would have landed directly in
  // tmp_.
  EXPECT_FALSE(tmp_.exists("escape.txt"));
  EXPECT_THAT(steps(), IsEmpty());
}

// The ledger is told before the disk changes; when it cannot record the
// step, no operation may go ahead.
TEST_F(LocalfsWriteTest, AFailedCaptureChangesNothing) {
  put("网页/a.html", "old");
  put("网页/b.html", "b");
  // With a plain file in place of the ledger's folder, nothing can be created below it and every
  // capture in the table fails.
  std::filesystem::remove_all(tmp_ / "site/ops");
  put("ops", "a file where the ledger keeps its folder");
  struct Row {
    const char* name;
    // Rename and MoveInto return a value on success, so their lambdas pass on just the error, or
    // an empty Status, to fit one signature.
    std::function<core::Status()> op;
  };
  for (const Row& row : std::vector<Row>{
           {"modify", [&] { return s_.Write("网页/a.html", "new"); }},
           {"create", [&] { return s_.Write("网页/c.html", "c"); }},
           {"mkdir", [&] { return s_.Mkdir("网页", "d"); }},
           {"rename",
            [&]() -> core::Status {
              auto r = s_.Rename("网页/b.html", "e.html");
              if (r.ok()) return {};
              return std::move(r).error();
            }},
           {"delete", [&] { return s_.Remove("网页/b.html"); }},
           {"file move",
            [&]() -> core::Status {
              auto r = s_.MoveInto("网页/a.html", "草稿");
              if (r.ok()) return {};
              return std::move(r).error();
            }},
       }) {
    SCOPED_TRACE(row.name);
    // The rows share their files: the delete row needs the b.html that the failed rename must have
    // left in place.
    EXPECT_THAT(row.op(), HasMessage(HasSubstr("site/ops")));
  }
  EXPECT_EQ(read("网页/a.html"), "old");
  EXPECT_EQ(read("网页/b.html"), "b");
  EXPECT_FALSE(has("网页/c.html"));
  EXPECT_FALSE(has("网页/d"));
  EXPECT_FALSE(has("网页/e.html"));
  EXPECT_FALSE(has("草稿/a.html"));
}

TEST_F(LocalfsWriteTest, RunTagsAndVersions) {
  put("网页/v.html", "v0");
  // Inserted directly, this row gives v.html a history while plain.html has none.
  exec("INSERT INTO file_versions VALUES('网页/v.html', 1, 'v0')");
  put("网页/plain.html", "p0");

  // Turn only: captured under the turn, and a file with a history gains a
  // version; a file without one does not start one.
  Store turn = s_;
  // A blank run ID counts as no run, which leaves the turn ID as the tag the steps are filed
  // under.
  turn.RunID = " ";
  turn.TurnID = ops::NewRunID();
  ASSERT_THAT(turn.Write("网页/v.html", "v1"), IsOk());
  ASSERT_THAT(turn.Write("网页/plain.html", "p1"), IsOk());
  EXPECT_THAT(steps(turn.TurnID), ElementsAre("modify 网页/v.html", "modify 网页/plain.html"));
  EXPECT_EQ(rows("SELECT resource, version, content FROM file_versions ORDER BY resource, version"),
            "网页/v.html|1|v0;网页/v.html|2|v1");

  // Neither tag: nothing recorded, nothing versioned.
  Store none = s_;
  none.RunID.clear();
  ASSERT_THAT(none.Write("网页/v.html", "v2"), IsOk());
  EXPECT_EQ(read("网页/v.html"), "v2");
  // Still 2, from the turn's write: the untagged write changed the file and left the history as it
  // was.
  EXPECT_EQ(one("SELECT max(version) FROM file_versions"), "2");
  EXPECT_THAT(steps(), IsEmpty());
}

TEST_F(LocalfsWriteTest, RestoreWriteMarksButRecordsNothing) {
  page("网页/a.html", "u1", "same");
  exec("INSERT INTO file_versions VALUES('网页/a.html', 1, 'x')");
  // Under a turn ID an ordinary write to a file with a history would add a version, so the
  // unchanged count below is due to RestoreWrite itself.
  s_.TurnID = "turn-1";
  // Unlike Write, RestoreWrite sets the mark even when the content is equal.
  ASSERT_THAT(s_.RestoreWrite("网页/a.html", "same"), IsOk());
  EXPECT_TRUE(unpublished("网页/a.html"));
  ASSERT_THAT(s_.RestoreWrite("网页/new/b.html", "b"), IsOk());
  EXPECT_EQ(read("网页/new/b.html"), "b");
  EXPECT_THAT(steps(), IsEmpty());
  EXPECT_EQ(one("SELECT count(*) FROM file_versions"), "1");
  EXPECT_THAT(s_.RestoreWrite("物料/a.png", "<html>"), HasMessage(HasSubstr("不能把网页正文写进图片")));
}

TEST_F(LocalfsWriteTest, WriteOntoAFolderFails) {
  // Putting a file below it makes 网页/dir a folder.
  put("网页/dir/x.html");
  EXPECT_THAT(s_.Write("网页/dir", "x"), HasMessage(HasSubstr("Is a directory")));
  EXPECT_TRUE(std::filesystem::is_directory(tmp_ / "site/网页/dir"));
}

}  // namespace
}  // namespace tevako::localfs
