/*
 * Checks the calls that remove, make and copy files and folders in a site, together with the
 * traces they leave. Remove and Mkdir record steps in the ledger, which the tests read back
 * through steps(), while the copy calls record none. Names of target folders are cleaned first,
 * then locks and site limits decide whether the call goes ahead. Many tests therefore end by
 * checking that a refused call left neither a file nor a step behind.
 */
#include <sys/stat.h>

#include <filesystem>

#include "localfs/internal/tables.h"
#include "file_ops_fixture.h"
#include "localfs/errors.h"
#include "localfs/internal/names.h"

namespace tevako::localfs {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tevako::testing::ErrorIs;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

class LocalfsRemoveTest : public FileOpsTest {};

TEST_F(LocalfsRemoveTest, PageGoesWithMetaIndexAndBindingsButKeepsVersions) {
  page("网页/a.html", "u1", "<p>a</p>");
  exec("INSERT INTO file_versions VALUES('网页/a.html', 1, 'v1')");
  exec("INSERT INTO asset_links(kind, uuid, resource) VALUES('img', 'i1', '网页/a.html')");
  // The insert that follows needs this table to exist.
  ASSERT_THAT(internal::ensurePageIndexTable(s_), IsOk());
  exec("INSERT INTO page_index(resource, content_hash) VALUES('网页/a.html', 'h')");

  ASSERT_THAT(s_.Remove("网页/a.html"), IsOk());
  EXPECT_FALSE(has("网页/a.html"));
  EXPECT_FALSE(has("网页/.a.html.page.json"));
  // one() returns text, so the plus signs join three counts into "000" and do not add them up.
  EXPECT_EQ(one("SELECT count(*) FROM page_links") + one("SELECT count(*) FROM asset_links") +
                one("SELECT count(*) FROM page_index"),
            "000");
  // The meta file goes into the ledger with its page.
  EXPECT_THAT(steps(), ElementsAre("delete 网页/a.html", "delete 网页/.a.html.page.json"));
  EXPECT_EQ(before(0), "<p>a</p>");

  // A new file at the same path sees the old history again.
  s_.TurnID = "turn-1";
  ASSERT_THAT(s_.Write("网页/a.html", "v2"), IsOk());
  // Version 1 was kept through the removal, so the new write becomes version 2, and the list runs
  // from newest to oldest.
  EXPECT_EQ(s_.FileVersions("网页/a.html").valueOr({}), (std::vector<int64_t>{2, 1}));
}

TEST_F(LocalfsRemoveTest, FolderIsCapturedOnceByTheLedger) {
  put("网页/sec/a.html", "a");
  put("网页/sec/deep/b.html", "b");
  ASSERT_THAT(internal::ensurePageIndexTable(s_), IsOk());
  // "网页/sec2" begins with the same text as the removed folder. Its row must survive, so index rows
  // have to be matched by whole path parts and not by a bare prefix.
  exec("INSERT INTO page_index(resource, content_hash) VALUES('网页/sec/a.html', 'h'), "
       "('网页/sec2/x.html', 'h')");
  ASSERT_THAT(s_.Remove("网页/sec"), IsOk());
  EXPECT_FALSE(has("网页/sec"));
  // The ledger walks the folder itself: every file, then the folder, once.
  EXPECT_THAT(steps(), ElementsAre("delete 网页/sec/deep/b.html", "delete 网页/sec/deep",
                                   "delete 网页/sec/a.html", "delete 网页/sec"));
  EXPECT_EQ(one("SELECT group_concat(resource) FROM page_index"), "网页/sec2/x.html");
}

// Removing something that doesn't exist succeeds, so a repeated call is no error. The system
// folders are refused in any spelling, with blanks, a trailing slash or a leading one.
TEST_F(LocalfsRemoveTest, MissingSystemRootAndLocked) {
  EXPECT_THAT(s_.Remove("网页/none.html"), IsOk());
  struct Row {
    const char* name;
    const char* path;
    // The rows bind to named constants that outlive the table. A temporary kind would be gone by
    // the time the loop reads it.
    const core::ErrorKind& kind;
  };
  for (const Row& row : std::vector<Row>{{"drafts", "草稿", kErrInvalid},
                                         {"to-do", " 待办任务/ ", kErrInvalid},
                                         {"pages spelled absolute", "/网页", kErrInvalid},
                                         {"site root", "", kErrOutside},
                                         {"outside", "../x", kErrOutside}}) {
    SCOPED_TRACE(row.name);
    EXPECT_THAT(s_.Remove(row.path), ErrorIs(row.kind));
  }
  put("文档/in/x.pdf");
  ASSERT_THAT(s_.SetLock("文档/in/x.pdf", true), IsOk());
  // A lock on one file deep inside protects the folders above it too, and the check must come
  // before the first deletion, or the folder would be left half removed.
  EXPECT_THAT(s_.Remove("文档/in"), ErrorIs(kErrLocked));
  EXPECT_TRUE(has("文档/in/x.pdf"));
  EXPECT_TRUE(std::filesystem::is_directory(tmp_ / "site/网页"));
  // Neither the missing file nor any refused call may leave a step.
  EXPECT_THAT(steps(), IsEmpty());
}

class LocalfsMkdirTest : public FileOpsTest {};

TEST_F(LocalfsMkdirTest, MakesAndCapturesOnlyNewFolders) {
  ASSERT_THAT(s_.Mkdir("", "  x  "), IsOk());
  // The backslash separates parts, so this makes two folders and records one step for each.
  ASSERT_THAT(s_.Mkdir("网页", "a\\b"), IsOk());
  ASSERT_THAT(s_.Mkdir("网页", "a/b"), IsOk());  // exists: no error, no step
  EXPECT_TRUE(std::filesystem::is_directory(tmp_ / "site/x"));
  EXPECT_TRUE(std::filesystem::is_directory(tmp_ / "site/网页/a/b"));
  EXPECT_THAT(steps(), ElementsAre("mkdir x", "mkdir 网页/a", "mkdir 网页/a/b"));
  // Cleaning "a/../b" would quietly turn it into "b". It is refused instead, and the check on 网页/b
  // below shows that nothing was made.
  EXPECT_THAT(s_.Mkdir("网页", "a/../b"), ErrorIs(kErrInvalid));
  // Parent and name both clean to nothing, which leaves no folder to make.
  EXPECT_THAT(s_.Mkdir(" ", "./"), ErrorIs(kErrInvalid));
  EXPECT_FALSE(has("网页/b"));
}

// An absolute parent is turned into its path relative to the site. If only the leading slash were
// dropped, as cleanDir does with "/a", the whole host path would be built again inside the site.
// The has() check near the end looks for exactly that, with substr(1) removing the slash.
TEST_F(LocalfsMkdirTest, AnAbsoluteParentIsTheSiteFolderItNames) {
  ASSERT_THAT(s_.Mkdir(site() + "/网页", "n"), IsOk());
  ASSERT_THAT(s_.Mkdir(" " + site() + " ", "top"), IsOk());
  EXPECT_TRUE(std::filesystem::is_directory(tmp_ / "site/网页/n"));
  EXPECT_TRUE(std::filesystem::is_directory(tmp_ / "site/top"));
  EXPECT_THAT(s_.Mkdir(tmp_.path().string() + "/elsewhere", "n"), ErrorIs(kErrOutside));
  EXPECT_THAT(s_.Mkdir(site() + "/网页", "a/../b"), ErrorIs(kErrInvalid));
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "elsewhere"));
  // Nothing made again below the site under the folder's own spelling.
  EXPECT_FALSE(has(site().substr(1)));
  EXPECT_THAT(steps(), ElementsAre("mkdir 网页/n", "mkdir top"));
}

// Parts are trimmed before they are judged, so " .. " can't pass as a folder name. Only exactly
// two dots climb; "..." is an ordinary name. Empty input is valid and stands for the site folder.
TEST(LocalfsCleanDir, Table) {
  struct Row {
    const char* name;
    const char* in;
    const char* out;  // nullptr: invalid argument
  };
  for (const Row& row : std::vector<Row>{{"empty", "  ", ""},
                                         {"parts trimmed", " a / b ", "a/b"},
                                         {"backslashes", "a\\b\\", "a/b"},
                                         {"dots and doubles", "./a//./b/", "a/b"},
                                         {"leading slash", "/a", "a"},
                                         {"climbing", "a/../b", nullptr},
                                         {"climbing with blanks", "a/ .. ", nullptr},
                                         {"three dots are a name", "...", "..."}}) {
    SCOPED_TRACE(row.name);
    auto got = internal::cleanDir(row.in);
    if (row.out) {
      EXPECT_EQ(got.valueOr("?"), row.out);
    } else {
      EXPECT_THAT(got, ErrorIs(kErrInvalid));
    }
  }
}

class LocalfsCopyTest : public FileOpsTest {};

// The number goes before the extension, and the second copy gets (2) because (1) is taken by then.
// Hidden files are left out of a folder copy, so the page meta file stays behind and the copied
// page doesn't carry the uuid of its source. An empty target means the site folder.
TEST_F(LocalfsCopyTest, CopyResourceNumbersAndSkipsHidden) {
  put("文档/报价.pdf", "pdf");
  put("网页/sec/a.html", "a");
  put("网页/sec/.a.html.page.json", R"({"uuid":"u"})");
  put("网页/sec/sub/b.html", "b");

  EXPECT_EQ(s_.CopyResource("文档/报价.pdf", "文档").valueOr("?"), "文档/报价 (1).pdf");
  EXPECT_EQ(s_.CopyResource("文档/报价.pdf", "文档").valueOr("?"), "文档/报价 (2).pdf");
  EXPECT_EQ(read("文档/报价 (2).pdf"), "pdf");
  EXPECT_EQ(s_.CopyResource("网页/sec", "草稿").valueOr("?"), "草稿/sec");
  EXPECT_EQ(read("草稿/sec/sub/b.html"), "b");
  EXPECT_TRUE(has("草稿/sec/a.html"));
  EXPECT_FALSE(has("草稿/sec/.a.html.page.json"));
  EXPECT_EQ(s_.CopyResource("网页/sec/a.html", "").valueOr("?"), "a.html");
  EXPECT_THAT(steps(), IsEmpty());
}

TEST_F(LocalfsCopyTest, CopyResourceRefusals) {
  put("网页/sec/a.html");
  struct Row {
    const char* name;
    const char* path;
    const char* target;
    const char* message;
  };
  // A folder copied into itself would keep meeting its own new content. Source and target are
  // cleaned before they are compared, so "/网页/sec" is recognised as the same folder as "网页/sec".
  for (const Row& row : std::vector<Row>{
           {"system folder", "网页", "草稿", "系统目录不能复制"},
           {"into itself", "网页/sec", "网页/sec", "不能把目录粘贴到自己里面"},
           {"below itself", "网页/sec", "网页/sec/x", "不能把目录粘贴到自己里面"},
           {"another spelling", "/网页/sec", "网页/sec/x", "不能把目录粘贴到自己里面"},
           {"site root", " ", "草稿", "invalid argument"},
           {"climbing target", "网页/sec", "../x", "invalid argument"},
       }) {
    SCOPED_TRACE(row.name);
    EXPECT_THAT(s_.CopyResource(row.path, row.target), HasMessage(row.message));
  }
  EXPECT_THAT(s_.CopyResource("网页/none", "草稿"), ErrorIs(core::kFileNotFound));
  // Through a link the target can lie inside the source without saying so.
  std::filesystem::create_symlink(tmp_ / "site/网页/sec", tmp_ / "site/草稿/link");
  EXPECT_THAT(s_.CopyResource("网页/sec", "草稿/link"), HasMessage("不能把目录粘贴到自己里面"));
  // This is where a copy through the link would have landed.
  EXPECT_FALSE(has("网页/sec/sec"));
  // The lock is on the target only; the source stays unlocked, so the refusal comes from the place
  // written to.
  ASSERT_THAT(s_.SetLock("草稿", true), IsOk());
  EXPECT_THAT(s_.CopyResource("网页/sec", "草稿"), ErrorIs(kErrLocked));
  EXPECT_FALSE(has("草稿/sec"));
  EXPECT_FALSE(has("网页/sec/x"));
}

TEST_F(LocalfsCopyTest, CopyIntoImportsUnderASafeUniqueName) {
  tmp_.write("machine/..secret..", "s");
  tmp_.write("machine/报价.pdf", "p");
  // The name is made safe before it is used: the dots at both ends of "..secret.." go, which would
  // otherwise leave a hidden file.
  EXPECT_EQ(s_.CopyInto("文档", (tmp_ / "machine/..secret..").string()).valueOr("?"), "文档/secret");
  EXPECT_EQ(read("文档/secret"), "s");
  // The target folder is cleaned of blanks and backslashes, and 新 is made on the way because it
  // doesn't exist yet.
  EXPECT_EQ(s_.CopyInto(" 文档\\新 ", (tmp_ / "machine/报价.pdf").string()).valueOr("?"),
            "文档/新/报价.pdf");
  EXPECT_EQ(s_.CopyInto("文档/新", (tmp_ / "machine/报价.pdf").string()).valueOr("?"),
            "文档/新/报价 (1).pdf");
  struct stat st {};
  ASSERT_EQ(::stat((tmp_ / "site/文档/新/报价 (1).pdf").c_str(), &st), 0);
  // The mask drops the file type bits. A private mode such as 0600 would fail here.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // CopyInto takes single files only, unlike CopyResource, which copies whole folders.
  EXPECT_THAT(s_.CopyInto("文档", (tmp_ / "machine").string()), ErrorIs(kErrInvalid));
  EXPECT_THAT(s_.CopyInto("文档", (tmp_ / "machine/none").string()), ErrorIs(core::kFileNotFound));
  // A relative climb is an invalid folder name here, whereas an absolute target outside the site
  // gives kErrOutside.
  EXPECT_THAT(s_.CopyInto("../x", (tmp_ / "machine/报价.pdf").string()), ErrorIs(kErrInvalid));
  EXPECT_THAT(steps(), IsEmpty());
}

TEST_F(LocalfsCopyTest, AnAbsoluteTargetIsTheSiteFolderItNames) {
  put("文档/a.txt", "a");
  tmp_.write("machine/b.txt", "b");
  // The answer is relative to the site even when the target was given as an absolute path.
  EXPECT_EQ(s_.CopyResource("文档/a.txt", site() + "/草稿").valueOr("?"), "草稿/a.txt");
  EXPECT_EQ(s_.CopyInto(" " + site() + "/草稿/ ", (tmp_ / "machine/b.txt").string()).valueOr("?"),
            "草稿/b.txt");
  EXPECT_EQ(read("草稿/b.txt"), "b");
  EXPECT_THAT(s_.CopyResource("文档/a.txt", (tmp_ / "machine").string()), ErrorIs(kErrOutside));
  EXPECT_THAT(s_.CopyInto((tmp_ / "machine").string(), (tmp_ / "machine/b.txt").string()),
              ErrorIs(kErrOutside));
  // Nothing made again below the site under the folder's own spelling.
  EXPECT_FALSE(has(site().substr(1)));
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "machine/a.txt"));
}

TEST_F(LocalfsCopyTest, OnlyRegularFilesAreCopied) {
  // A FIFO would block the copy and a device never end it (or, like
  // /dev/null, copy as an empty file): both are refused, and nothing is left
  // under the new name.
  ASSERT_EQ(::mkfifo((tmp_ / "pipe").c_str(), 0644), 0);
  for (const std::string& machine : {std::string("/dev/null"), (tmp_ / "pipe").string()}) {
    SCOPED_TRACE(machine);
    EXPECT_THAT(s_.CopyInto("文档", machine),
                HasMessage("不是普通文件，不能复制: " + machine));
    EXPECT_THAT(s_.CopyInto("文档", machine), ErrorIs(kErrInvalid));
  }
  put("物料/box/a.txt", "a");
  ASSERT_EQ(::mkfifo((tmp_ / "site/物料/box/pipe").c_str(), 0644), 0);
  // The folder copy stops at the pipe and does not undo what it has already written. The next
  // check relies on a.txt being visited before pipe.
  EXPECT_THAT(s_.CopyResource("物料/box", "文档"), ErrorIs(kErrInvalid));
  EXPECT_EQ(read("文档/box/a.txt"), "a");  // what came before stays
  EXPECT_FALSE(has("文档/box/pipe"));
  EXPECT_FALSE(has("文档/null"));
  EXPECT_FALSE(has("文档/pipe"));
}

TEST_F(LocalfsCopyTest, ACopyThatFailsHalfwayLeavesNoPartialFile) {
  // A regular file whose reading fails once the copy has begun: the
  // process's own memory at address 0 answers every read with EIO.
  const std::string source = "/proc/self/mem";
  // This source passes as a regular file, so the failure comes from the copying itself, after the
  // type check that stops a FIFO. The new name must be gone again afterwards, or a cut-off file
  // would look like a finished copy. It depends on Linux, where /proc provides this file.
  auto copied = s_.CopyInto("文档", source);
  EXPECT_THAT(copied, HasMessage(::testing::HasSubstr("Input/output error")));
  EXPECT_FALSE(has("文档/mem"));
}

TEST_F(LocalfsCopyTest, UniqueRelNamesAndGivesUp) {
  put("文档/a.tar.gz");
  put("文档/README");
  put("文档/.env");
  // The number goes before the last dot, so only ".gz" counts as the extension. For ".env" that
  // dot is the first character, which leaves an empty stem and gives " (1).env". A free name comes
  // back unchanged.
  EXPECT_EQ(s_.uniqueRel("文档", "a.tar.gz").valueOr("?"), "文档/a.tar (1).gz");
  EXPECT_EQ(s_.uniqueRel("文档", "README").valueOr("?"), "文档/README (1)");
  EXPECT_EQ(s_.uniqueRel("文档", ".env").valueOr("?"), "文档/ (1).env");
  EXPECT_EQ(s_.uniqueRel("", "new.txt").valueOr("?"), "new.txt");
  put("文档/x.txt");
  // With x.txt and the numbers 1 to 999 taken, uniqueRel has nothing left that it is willing to
  // try, and reports an error instead of reusing an existing name.
  for (int i = 1; i <= 999; ++i) put("文档/x (" + std::to_string(i) + ").txt");
  EXPECT_THAT(s_.uniqueRel("文档", "x.txt"), ErrorIs(kErrExist));
}

}  // namespace
}  // namespace tevako::localfs
