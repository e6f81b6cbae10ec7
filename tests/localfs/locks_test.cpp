/*
 * Locks make a site path and what lies beneath it read-only, and these tests check that no other
 * spelling or route gets around them. lockKey first reduces a path to one form, and lockCovers
 * then compares it with the locked paths segment by segment. GuardWrite asks whether a path is
 * covered, while GuardTree also refuses a folder with a lock somewhere beneath it. RejectWriteAt
 * gives the GuardWrite answer from the site folder alone, for callers that hold no Store. The
 * later tests repeat this through absolute paths and a symbolic link.
 */
#include "localfs/locks.h"

#include <filesystem>
#include <functional>
#include <vector>

#include "file_ops_fixture.h"
#include "localfs/errors.h"
#include "localfs/internal/pool.h"

namespace tevako::localfs {
namespace {

using tevako::testing::ErrorIs;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// The closing advice shared by the refusal messages; the tests compare whole messages, so a change
// of wording has to be made here as well.
const std::string kFix = "调整：改其它未上锁的路径，或请用户在资源树点开锁后再写。";

// 网页x.html sits beside the folder 网页 and begins with the same characters, so a lock check that
// compared plain string prefixes would wrongly tie the two together.
class LocalfsLocksTest : public SiteTest {
 protected:
  void SetUp() override {
    put("网页/a.html");
    put("网页/b.html");
    put("网页x.html");
    s_ = open();
  }
  // A test that closes s_ itself opens it again before it ends, so that this close has an open
  // store to act on.
  void TearDown() override {
    EXPECT_THAT(s_.Close(), IsOk());
    SiteTest::TearDown();
  }
  Store s_;
};

// Surrounding blanks, backquotes, backslashes, %2F, doubled slashes and dot segments all reduce to
// one key.
TEST(LocalfsLockKey, OneKeyPerPath) {
  for (const char* in : {"/网页/a.html", "网页//a.html", "./网页/a.html", "  网页/a.html \n",
                         "网页\\a.html", "网页/x/../a.html", "`网页%2Fa.html`"}) {
    SCOPED_TRACE(in);
    EXPECT_EQ(lockKey(in).valueOr("?"), "网页/a.html");
  }
  // Refused are paths that name the site root itself or climb out of it. A leading slash does not
  // absorb a following "..", and a name that merely begins with two dots, such as ..x, is refused
  // as well.
  for (const char* in : {"", ".", "/", "../x", "a/../../x", "/../x", "..x", " "}) {
    SCOPED_TRACE(in);
    EXPECT_THAT(lockKey(in), HasMessage("不能读写当前站点以外的路径"));
  }
}

// A lock on a/b covers a/b and a/b/c but not a/bc, because a match has to end at a slash or at the
// end of the path. It does not reach up to a either.
TEST(LocalfsLockKey, CoverageBySegment) {
  const LockSet locks = {"a/b"};
  EXPECT_TRUE(lockCovers(locks, "a/b/c"));
  EXPECT_TRUE(lockCovers(locks, "a/b"));
  EXPECT_FALSE(lockCovers(locks, "a/bc"));
  EXPECT_FALSE(lockCovers(locks, "a"));
  EXPECT_FALSE(lockCovers({"a/b/cd"}, "a/b/c"));

  Node folder, page, other;
  folder.Resource = "网页";
  page.Resource = "网页/a.html";
  other.Resource = "物料";
  // Locked marks only the node that carries the lock itself, while ReadOnly also reaches what lies
  // beneath. With 网页 locked, the folder gets both flags, the page in it only ReadOnly, and 物料
  // neither.
  for (Node* n : {&folder, &page, &other}) applyLock(*n, {"网页"});
  EXPECT_TRUE(folder.Locked && folder.ReadOnly);
  EXPECT_TRUE(!page.Locked && page.ReadOnly);
  EXPECT_TRUE(!other.Locked && !other.ReadOnly);
}

TEST_F(LocalfsLocksTest, ALockedFolderRefusesWhatIsInIt) {
  ASSERT_THAT(s_.SetLock("网页", true), IsOk());
  auto refused = s_.GuardWrite("/网页/a.html");
  EXPECT_THAT(refused, HasMessage("校验未过：「网页/a.html」已上锁，只能阅读，不能修改。" + kFix));
  ASSERT_FALSE(refused.ok());
  const LockedError* locked = asLocked(refused.error());
  ASSERT_NE(locked, nullptr);
  EXPECT_EQ(locked->rel, "网页/a.html");
  // child is false because the lock covers the path itself; it is true when the lock lies beneath
  // the path asked about.
  EXPECT_FALSE(locked->child);

  // 网 is a string prefix of the locked 网页 but not its parent folder, so the lock does not count as
  // lying beneath it.
  EXPECT_THAT(s_.GuardTree("网"), IsOk());
  EXPECT_THAT(s_.GuardWrite("网页x.html"), IsOk());
  // Each fallback is the opposite of the expected answer, so a failed lookup fails the test
  // instead of passing for a result.
  EXPECT_EQ(s_.readOnly("网页/b.html").valueOr(false), true);
  EXPECT_EQ(s_.readOnly("物料/x.png").valueOr(true), false);
  EXPECT_THAT(s_.GuardWrite("../x"), ErrorIs(kErrOutside));
}

// Writing to the folder's own path stays allowed with a lock beneath it; only an operation on the
// whole tree would touch the locked page.
TEST_F(LocalfsLocksTest, ALockBeneathRefusesTheFolderAsATree) {
  ASSERT_THAT(s_.SetLock("网页/a.html", true), IsOk());
  EXPECT_THAT(s_.GuardWrite("网页"), IsOk());
  EXPECT_THAT(s_.GuardTree("网页/"),
              HasMessage("校验未过：「网页」里面有上锁的内容，只能阅读，不能修改。" + kFix));
  auto refused = s_.GuardTree("网页");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(asLocked(refused.error()) && asLocked(refused.error())->child);
  EXPECT_THAT(s_.GuardTree("网页/b.html"), IsOk());

  ASSERT_THAT(s_.SetLock("网页x.html", true), IsOk());  // not beneath 网页
  // With this lock gone, the one on 网页x.html is still in place, so the next check shows that a
  // sibling does not block the folder.
  ASSERT_THAT(s_.SetLock("网页/a.html", false), IsOk());
  EXPECT_THAT(s_.GuardTree("网页"), IsOk());
}

TEST_F(LocalfsLocksTest, SettingAndClearingLocks) {
  ASSERT_THAT(s_.SetLock("网页/a.html", true), IsOk());
  // The second spelling has the same key, so locking again succeeds and adds no second row.
  ASSERT_THAT(s_.SetLock("./网页//a.html", true), IsOk());
  EXPECT_EQ(rows("SELECT resource FROM file_locks"), "网页/a.html");
  // A lock can be set only on something that exists, whereas taking one off does not need the path
  // to exist.
  EXPECT_THAT(s_.SetLock("网页/missing.html", true),
              HasMessage("校验未过：没有这个文件或目录。调整：先确认资源树里的路径，对存在的文件或目录再上锁。"));
  EXPECT_THAT(s_.SetLock("..", true), ErrorIs(kErrOutside));

  // Rows written in another spelling lock the same path, and a stale lock of
  // a vanished path can always be taken off, whatever its spelling.
  exec("INSERT INTO file_locks VALUES ('/网页/gone.html'), ('网页//gone.html'), ('./网页/b.html')");
  EXPECT_THAT(s_.GuardWrite("网页/b.html"), ErrorIs(kErrLocked));
  // Four rows give three paths: both spellings of gone.html share one key, and the result comes
  // back normalized.
  EXPECT_THAT(s_.lockPaths().valueOr({}),
              ::testing::ElementsAre("网页/a.html", "网页/b.html", "网页/gone.html"));
  // Unlocking goes by key rather than by stored text, so this one call removes both gone.html
  // rows. Clearing a lock that was never set succeeds too.
  EXPECT_THAT(s_.SetLock("网页/gone.html", false), IsOk());
  EXPECT_THAT(s_.SetLock("网页/never.html", false), IsOk());
  // The row for b.html keeps its odd spelling: reading the locks normalizes them in the result,
  // not in the table.
  EXPECT_EQ(rows("SELECT resource FROM file_locks ORDER BY 1"), "./网页/b.html;网页/a.html");
  EXPECT_THAT(s_.GuardWrite("网页/gone.html"), IsOk());
}

TEST_F(LocalfsLocksTest, RejectWriteAtReadsTheSiteDatabase) {
  ASSERT_THAT(s_.SetLock("网页", true), IsOk());
  // With the connection open.
  EXPECT_THAT(RejectWriteAt(" " + site() + "/ ", "网页/a.html"), ErrorIs(kErrLocked));
  EXPECT_THAT(RejectWriteAt(site(), "物料/a.md"), IsOk());
  // A blank site folder names no site, so there are no locks to hold the write back.
  EXPECT_THAT(RejectWriteAt(" ", "网页/a.html"), IsOk());

  // With no connection open, the locks still hold, and no connection is left behind.
  ASSERT_THAT(s_.Close(), IsOk());
  // -1 means that the pool holds no connection for the site. It is checked before and after the
  // guard, so a connection left behind by RejectWriteAt would show.
  ASSERT_EQ(internal::holdsForTesting(site()), -1);
  EXPECT_THAT(RejectWriteAt(site(), "网页/a.html"),
              HasMessage("校验未过：「网页/a.html」已上锁，只能阅读，不能修改。" + kFix));
  EXPECT_THAT(RejectWriteAt(site(), "物料/a.md"), IsOk());
  EXPECT_EQ(internal::holdsForTesting(site()), -1);

  // A site without a database has no locks.
  tmp_.write("bare/待办任务/x.md", "x");
  EXPECT_THAT(RejectWriteAt((tmp_ / "bare").string(), "待办任务/x.md"), IsOk());
  // The guard must not create a database just by looking for locks.
  EXPECT_FALSE(tmp_.exists("bare/site.db"));
  s_ = open();
}

// A locked folder reached by other names: its absolute path, a link to it
// inside the site, and the absolute path through that link.
class LocalfsLockedByAnyNameTest : public FileOpsTest {
 protected:
  // The link's target is relative, so it resolves against the folder that holds the link, which is
  // the site root, and 别名 leads to 网页.
  void SetUp() override {
    put("网页/a.html", "a");
    put("网页/sub/b.html", "b");
    put("物料/x.md", "x");
    put("草稿/d.html", "d");
    tmp_.write("import.txt", "from the machine");
    std::filesystem::create_directory_symlink("网页", tmp_ / "site/别名");
    FileOpsTest::SetUp();
  }
  // Every file and folder under the site (the ledger and database aside).
  std::vector<std::string> tree() const {
    // Each entry is listed with its content, so a changed file shows up as well as a moved or
    // missing one. Only the real folders are walked; 别名 is a second way into 网页 and would repeat
    // it.
    std::vector<std::string> out;
    for (const char* top : {"网页", "物料", "草稿"}) {
      for (auto& e : std::filesystem::recursive_directory_iterator(tmp_ / "site" / top)) {
        out.push_back(e.path().string() + "=" + (e.is_directory() ? "" : tmp_.read(
                          std::filesystem::relative(e.path(), tmp_.path()).string())));
      }
    }
    return out;
  }
};

// Both ends of an operation are covered: moving out of the locked folder changes it just as moving
// or copying into it does.
TEST_F(LocalfsLockedByAnyNameTest, EveryGuardedOperationRefusesTheResolvedPath) {
  ASSERT_THAT(s_.SetLock("网页", true), IsOk());
  const std::vector<std::string> before = tree();
  const std::string abs = site() + "/网页/a.html";
  const std::string absThroughLink = site() + "/别名/a.html";
  const std::string machineFile = (tmp_ / "import.txt").string();
  struct Row {
    const char* name;
    std::function<core::Status()> op;
  };
  // Operations that return a value are reduced to their status, so that the rows of the table
  // share one signature.
  auto status = [](auto r) -> core::Status { return r.ok() ? core::Status() : r.error(); };
  const std::vector<Row> rows = {
      {"write by absolute path", [&] { return s_.Write(abs, "new"); }},
      {"write through a link", [&] { return s_.Write("别名/a.html", "new"); }},
      {"write by absolute path through a link", [&] { return s_.Write(absThroughLink, "new"); }},
      {"mkdir through a link", [&] { return s_.Mkdir("别名", "new"); }},
      {"rename through a link", [&] { return status(s_.Rename("别名/a.html", "z.html")); }},
      {"remove a file through a link", [&] { return s_.Remove("别名/a.html"); }},
      {"remove a folder through a link", [&] { return s_.Remove("别名/sub"); }},
      {"move out through a link", [&] { return status(s_.MoveInto("别名/a.html", "草稿")); }},
      {"move a folder out through a link", [&] { return status(s_.MoveInto("别名/sub", "草稿")); }},
      {"move in through a link", [&] { return status(s_.MoveInto("草稿/d.html", "别名")); }},
      {"import through a link", [&] { return status(s_.CopyInto("别名", machineFile)); }},
      {"copy in through a link", [&] { return status(s_.CopyResource("物料/x.md", "别名")); }},
      {"version through a link", [&] { return status(s_.CommitVersion("别名/a.html", "new")); }},
      {"guard without a store", [&] { return RejectWriteAt(site(), "别名/a.html"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_THAT(row.op(), ErrorIs(kErrLocked));
  }
  // A refusal has to come before any effect: the files are unchanged, the ledger has no step and
  // no version row was written.
  EXPECT_EQ(tree(), before);
  EXPECT_THAT(steps(), ::testing::IsEmpty());
  EXPECT_EQ(one("SELECT count(*) FROM file_versions"), "0");

  // The refusal names the locked site path the write would have reached.
  EXPECT_THAT(s_.Write("别名/a.html", "new"),
              HasMessage("校验未过：「网页/a.html」已上锁，只能阅读，不能修改。" + kFix));
  // The guard for callers without a Store reads the same, with no
  // connection open as well.
  ASSERT_THAT(s_.Close(), IsOk());
  EXPECT_THAT(RejectWriteAt(site(), "别名/a.html"), ErrorIs(kErrLocked));
  EXPECT_THAT(RejectWriteAt(site(), absThroughLink), ErrorIs(kErrLocked));
  // The store is opened again for TearDown and given the same run as before.
  s_ = open();
  s_.RunID = run_;
}

// Here the lock lies below the folder named, so what must refuse is the check of the whole tree.
// Both names resolve to 网页/sub, and the message shows that path rather than the one passed in.
TEST_F(LocalfsLockedByAnyNameTest, ALockBeneathRefusesTheFolderByAnyName) {
  ASSERT_THAT(s_.SetLock("网页/sub/b.html", true), IsOk());
  for (const std::string& folder : {std::string("别名/sub"), site() + "/网页/sub"}) {
    SCOPED_TRACE(folder);
    auto refused = s_.GuardTree(folder);
    EXPECT_THAT(refused, HasMessage("校验未过：「网页/sub」里面有上锁的内容，只能阅读，不能修改。" + kFix));
    // Remove and Rename take the folder with its contents, so the lock on b.html stops them,
    // although a plain GuardWrite on the folder would pass.
    EXPECT_THAT(s_.Remove(folder), ErrorIs(kErrLocked));
    EXPECT_THAT(s_.Rename(folder, "other"), ErrorIs(kErrLocked));
  }
  EXPECT_EQ(read("网页/sub/b.html"), "b");
  EXPECT_THAT(steps(), ::testing::IsEmpty());
}

TEST_F(LocalfsLocksTest, RejectWriteAtAllowsADatabaseWithoutTheLockTable) {
  // A site.db that another thread has only just created holds no tables
  // yet; no lock table means no locks.
  ASSERT_THAT(s_.Close(), IsOk());
  // SQLite accepts an empty file as a database without tables, so the guard can open it and finds
  // no lock table.
  tmp_.write("new/site.db", "");
  EXPECT_THAT(RejectWriteAt((tmp_ / "new").string(), "网页/a.html"), IsOk());
  std::filesystem::create_directories(tmp_ / "older");
  auto other = core::sqlite::Db::open(tmp_ / "older/site.db");
  ASSERT_THAT(other, IsOk());
  // This database has a table, just not the one for locks, so the absence of file_locks itself has
  // to be tolerated, not only an empty file.
  ASSERT_THAT(other->exec("CREATE TABLE page_links(uuid TEXT)"), IsOk());
  EXPECT_THAT(RejectWriteAt((tmp_ / "older").string(), "网页/a.html"), IsOk());
  EXPECT_EQ(tmp_.read("new/site.db"), "");  // the guard wrote nothing
  s_ = open();
}

}  // namespace
}  // namespace tevako::localfs
