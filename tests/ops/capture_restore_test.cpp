/*
 * Runs changes to a small site through the ledger and back: CaptureLocal records the state before
 * each change, the helper then makes the change, and RestoreStepsLocal takes the recorded steps
 * back from the newest to the oldest. All helpers share one run ID, so steps() lists everything a
 * test did and undo() reverses it. Many tests compare tree() before the changes and after the
 * undo; others look at the archived content, at the Covered marks, or at paths and links that lead
 * out of the site.
 */
#include "ops/capture.h"

#include <functional>

#include "core/files.h"

#include "ledger_fixture.h"
#include "ops/archive.h"
#include "ops/errors.h"
#include "ops/list_steps.h"
#include "ops/restore.h"

namespace tevako::ops::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// A small site store: each change is captured first, then made, as the
// file operations do.
class CaptureRestoreTest : public LedgerTest {
 protected:
  // One ID for the whole test, so that captures made through the helpers join the same run.
  std::string run_ = idAt("run", at(2026, 12, 16, 9));

  // An empty action stands for a write; the capture itself decides between create, modify and
  // nothing by comparing Content with the disk.
  CaptureRequest req(std::string_view resource, std::string_view action) {
    CaptureRequest r;
    r.SessionID = "chat-1";
    r.RunID = run_;
    r.WorkID = "w-1";
    r.Resource = resource;
    r.Action = action;
    return r;
  }
  void write(std::string_view rel, std::string_view content) {
    CaptureRequest r = req(rel, "");
    r.Content = content;
    // The capture has to come first, since it reads the old content from the disk; after the write
    // it would find the new content and record no change. A failed assertion returns from the
    // helper, so the change is not made either.
    ASSERT_THAT(CaptureLocal(site(), r, clock_), IsOk());
    tmp_.write(rel, content);
  }
  void mkdir(std::string_view rel) {
    ASSERT_THAT(CaptureLocal(site(), req(rel, "mkdir"), clock_), IsOk());
    fs::create_directories(tmp_ / rel);
  }
  void remove(std::string_view rel) {
    ASSERT_THAT(CaptureLocal(site(), req(rel, "delete"), clock_), IsOk());
    // A path that is already gone is no error here, which lets a test remove a missing file.
    fs::remove_all(tmp_ / rel);
  }
  void rename(std::string_view from, std::string_view to) {
    // Resource carries the old path; From and To hold both ends of the move, so the undo can
    // reverse it.
    CaptureRequest r = req(from, "rename");
    r.From = from;
    r.To = to;
    ASSERT_THAT(CaptureLocal(site(), r, clock_), IsOk());
    fs::rename(tmp_ / from, tmp_ / to);
  }
  std::vector<Step> steps() {
    // Read anew from the ledger on each call, so Covered marks set by an earlier undo show up.
    auto s = ListRunSteps(site(), run_, clock_);
    EXPECT_THAT(s, IsOk());
    return s.ok() ? *s : std::vector<Step>{};
  }
  std::vector<std::string> undo() {
    std::vector<std::string> restored;
    // The steps go in as listed, oldest first; the restore picks its own order and fills the
    // vector with the paths it took back, in that order.
    EXPECT_THAT(RestoreStepsLocal(site(), steps(), restored, clock_), IsOk());
    return restored;
  }
  // Every file under the site except the ledger, as path → content.
  std::map<std::string, std::string> tree() {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(tmp_.path()); it != fs::recursive_directory_iterator(); ++it) {
      std::string rel = fs::relative(it->path(), tmp_.path()).string();
      // The ledger grows with each capture and would make the trees differ. Skipping the entry is
      // not enough: the iterator must also be kept from descending into it.
      if (rel == "ops") {
        it.disable_recursion_pending();
        continue;
      }
      // Folders get an entry too, so an empty folder left behind or not brought back changes the
      // map.
      out[rel] = it->is_directory() ? "<dir>" : tmp_.read(rel);
    }
    return out;
  }
};

TEST_F(CaptureRestoreTest, EveryChangeKindRoundTrips) {
  tmp_.write("网页/a.html", "<p>a</p>");
  tmp_.write("网页/keep.html", "keep");
  tmp_.write("文档/old/x.txt", "x");
  tmp_.write("文档/old/sub/y.txt", "y");
  fs::create_directories(tmp_ / "文档/old/empty");
  tmp_.write("草稿/r1.md", "r");
  tmp_.write("物料/图片/logo.png", "l");
  auto before = tree();

  write("网页/new.html", "new");                // create
  write("网页/a.html", "<p>a2</p>");            // modify
  write("网页/a.html", "<p>a3</p>");            // double write
  rename("草稿/r1.md", "草稿/r2.md");           // a → b → c
  rename("草稿/r2.md", "草稿/r3.md");
  mkdir("物料/图片/新");                         // folder create
  write("物料/图片/新/p.png", "png");
  remove("文档/old");                            // folder delete
  // Makes sure that the changes took place; otherwise an undo that did nothing would pass.
  ASSERT_NE(tree(), before);
  // Every file beneath the removed folder was captured, so every step,
  // the folder's own included, can be taken back.
  for (const Step& s : steps()) EXPECT_TRUE(s.Reversible) << s.Action << " " << s.Resource;

  auto restored = undo();
  // a.html was written twice but is listed once below: its older step already holds "<p>a</p>", so
  // the later one is passed over.
  EXPECT_EQ(tree(), before);
  // Newest first; the folder before what goes into it.
  EXPECT_THAT(restored, ElementsAre("文档/old", "文档/old/empty", "文档/old/sub",
                                    "文档/old/sub/y.txt", "文档/old/x.txt", "物料/图片/新/p.png",
                                    "物料/图片/新", "草稿/r2.md", "草稿/r1.md", "网页/a.html",
                                    "网页/new.html"));
}

TEST_F(CaptureRestoreTest, DoubleWriteRestoresTheFirstContentAndMarksOnlyTheFirstStep) {
  tmp_.write("a.txt", "one");
  write("a.txt", "two");
  write("a.txt", "three");
  EXPECT_THAT(undo(), ElementsAre("a.txt"));
  EXPECT_EQ(tmp_.read("a.txt"), "one");
  auto s = steps();
  ASSERT_THAT(s, SizeIs(2));
  // The first step archived "one" and was applied. The second archived "two" and was skipped, so
  // it stays uncovered.
  EXPECT_TRUE(s[0].Covered);
  EXPECT_FALSE(s[1].Covered);
  // A second restore passes over the covered step and takes the later one.
  EXPECT_THAT(undo(), ElementsAre("a.txt"));
  EXPECT_EQ(tmp_.read("a.txt"), "two");
}

TEST_F(CaptureRestoreTest, WhatEachCaptureRecords) {
  tmp_.write("m.txt", "old");
  write("c.txt", "new");
  write("m.txt", "newer");
  write("m.txt", "newer");  // unchanged: nothing
  mkdir("d");
  mkdir("d");  // exists: nothing
  rename("c.txt", "c2.txt");
  remove("m.txt");
  remove("missing.txt");  // gone already: nothing
  auto s = steps();
  // Eight calls leave five steps, as the three marked above as nothing add none.
  ASSERT_THAT(s, SizeIs(5));
  struct Want {
    const char* action;
    const char* resource;
    bool reversible;
  } want[] = {{"create", "c.txt", true}, {"modify", "m.txt", true}, {"mkdir", "d", true},
              {"rename", "c.txt", true}, {"delete", "m.txt", true}};
  for (size_t i = 0; i < s.size(); ++i) {
    SCOPED_TRACE(want[i].action);
    EXPECT_EQ(s[i].Kind, "local");
    EXPECT_EQ(s[i].Action, want[i].action);
    EXPECT_EQ(s[i].Fn, want[i].action);
    EXPECT_EQ(s[i].Resource, want[i].resource);
    EXPECT_EQ(s[i].Reversible, want[i].reversible);
    EXPECT_EQ(s[i].SessionID, "chat-1");
    EXPECT_EQ(s[i].WorkID, "w-1");
  }
  // Both ends of the move are stored, while Resource keeps the old name.
  EXPECT_EQ(s[3].From, "c.txt");
  EXPECT_EQ(s[3].To, "c2.txt");
  // Absence is recorded beside the content, never as content.
  EXPECT_FALSE(tmp_.exists(s[0].ArchiveDir + "/before.raw"));
  EXPECT_EQ(tmp_.read(s[0].ArchiveDir + "/before.state"), "absent");
  EXPECT_EQ(tmp_.read(s[1].ArchiveDir + "/before.raw"), "old");
  // The delete archived "newer" and not "old": each step holds the state just before its own
  // change, not the state at the start of the run.
  EXPECT_EQ(tmp_.read(s[4].ArchiveDir + "/before.raw"), "newer");
}

TEST_F(CaptureRestoreTest, FilesHoldingTheOldMarkerTextsComeBack) {
  // Each file holds a word that could be read as a state, empty or folder. Content has to come
  // back as bytes whatever it says.
  tmp_.write("空.txt", "空");
  tmp_.write("目录.txt", "目录");
  write("空.txt", "filled");
  remove("目录.txt");
  EXPECT_THAT(undo(), ElementsAre("目录.txt", "空.txt"));
  EXPECT_EQ(tmp_.read("空.txt"), "空");
  EXPECT_EQ(tmp_.read("目录.txt"), "目录");
}

TEST_F(CaptureRestoreTest, LocalBeforeRawKeepsPasswordsAndBytes) {
  // The password field would show any masking, and the byte 0xff, which is not valid UTF-8, would
  // show any re-encoding.
  std::string config = "{\"password\":\"hunter2\"}\n\xff";
  tmp_.write("conf.json", config);
  write("conf.json", "{}");
  auto s = steps();
  ASSERT_THAT(s, SizeIs(1));
  EXPECT_EQ(tmp_.read(s[0].ArchiveDir + "/before.raw"), config);
}

TEST_F(CaptureRestoreTest, LargeFileComesBackFromTheBlobStore) {
  // At 300000 bytes the content is large enough to go to the blob store, as the filled BlobHash
  // below shows.
  std::string big(300000, 'z');
  tmp_.write("big.bin", big);
  write("big.bin", "small");
  auto s = steps();
  ASSERT_THAT(s, SizeIs(1));
  EXPECT_FALSE(s[0].BlobHash.empty());
  undo();
  EXPECT_EQ(tmp_.read("big.bin"), big);
}

TEST_F(CaptureRestoreTest, NothingIsCapturedForProgramFoldersBlankTagsOrOtherWords) {
  struct Row {
    // "S" and "R" stand for the real site path and run ID, which the loop puts in; other values
    // are passed as they are.
    const char* name;
    std::string site;
    std::string run;
    std::string resource;
    std::string action;
  } rows[] = {
      {"ledger", "S", "R", "ops/x", ""},
      {"ledger folder", "S", "R", "ops", "delete"},
      {"trace logs", "S", "R", "logo/run/2026-12-01.jsonl", ""},
      {"work folder", "S", "R", "工件/chat/w-1/清单.md", ""},
      {"work folder through ..", "S", "R", "网页/../工件/x.md", ""},
      {"site database side file", "S", "R", "site.db-wal", ""},
      {"site root", "S", "R", " ./ ", "delete"},
      {"blank run", "S", "  ", "a.txt", ""},
      {"blank site", " ", "R", "a.txt", ""},
      {"unknown action", "S", "R", "a.txt", "touch"},
      {"rename without a new path", "S", "R", "a.txt", "rename"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CaptureRequest r = req(row.resource, row.action);
    r.RunID = row.run == "R" ? run_ : row.run;
    // The old path is filled in and the new one left empty, so the rename row is ignored for its
    // missing target alone.
    r.From = row.action == "rename" ? "a.txt" : "";
    // A request with nothing to record returns success, so the file operation behind it can go on.
    EXPECT_THAT(CaptureLocal(row.site == "S" ? site() : row.site, r, clock_), IsOk());
  }
  // One check after the loop is enough: a step recorded by any row would have created the ledger
  // folder.
  EXPECT_FALSE(tmp_.exists("ops"));
}

TEST_F(CaptureRestoreTest, PathsOutsideTheSiteAreRefused) {
  tmp_.write("../outside.txt", "x");
  // The second path shows its climb only once it is reduced: "a/.." cancels out and
  // "../outside.txt" remains.
  for (std::string rel : {"../outside.txt", "a/../../outside.txt", "/etc/hostname"}) {
    SCOPED_TRACE(rel);
    EXPECT_THAT(CaptureLocal(site(), req(rel, "delete"), clock_), ErrorIs(kErrOutside));
  }
  CaptureRequest r = req("a.txt", "rename");
  r.From = "a.txt";
  r.To = "../b.txt";
  EXPECT_THAT(CaptureLocal(site(), r, clock_), ErrorIs(kErrOutside));

  // Nor does a restore follow a stored path out of the site.
  Step bad;
  // Built by hand, because a capture refuses such a path. Undoing a create deletes the file, so
  // outside.txt still being there shows that nothing was applied.
  bad.Kind = "local";
  bad.Action = "create";
  bad.Resource = "../outside.txt";
  std::vector<std::string> restored;
  EXPECT_THAT(RestoreStepsLocal(site(), {bad}, restored, clock_), ErrorIs(kErrOutside));
  // Joined to the site folder, an empty path names the folder itself, and undoing a create there
  // is refused with the same error.
  bad.Resource = "";
  EXPECT_THAT(RestoreStepsLocal(site(), {bad}, restored, clock_), ErrorIs(kErrOutside));
  EXPECT_TRUE(fs::exists(tmp_.path().parent_path() / "outside.txt"));
  // The file lies beside the temporary folder, not in it, so the test removes it itself.
  fs::remove(tmp_.path().parent_path() / "outside.txt");
}

TEST_F(CaptureRestoreTest, AFolderReplacedByALinkOutOfTheSiteIsNeverFollowed) {
  tevako::testing::TempDir elsewhere;
  elsewhere.write("new/keep.txt", "keep");
  tmp_.write("a/old.txt", "old");
  // Two steps follow: undoing them would remove "a/new" and write "old" into "a/old.txt". Neither
  // path contains "..", so the escape shows only when the link is resolved.
  mkdir("a/new");
  write("a/old.txt", "changed");
  // After the run, the folder "a" became a link to a folder outside the site
  // that happens to hold what the steps name.
  fs::remove_all(tmp_ / "a");
  fs::create_directory_symlink(elsewhere.path(), tmp_ / "a");
  elsewhere.write("old.txt", "theirs");

  std::vector<std::string> restored;
  EXPECT_THAT(RestoreStepsLocal(site(), steps(), restored, clock_), ErrorIs(kErrOutside));
  EXPECT_THAT(restored, IsEmpty());
  EXPECT_EQ(elsewhere.read("new/keep.txt"), "keep");
  EXPECT_EQ(elsewhere.read("old.txt"), "theirs");
  // The refused restore marks nothing, so both steps remain to be taken back.
  for (const Step& s : steps()) EXPECT_FALSE(s.Covered) << s.Resource;

  // The capture confines the same way: nothing outside is archived.
  for (const char* action : {"delete", "", "mkdir"}) {
    SCOPED_TRACE(action);
    EXPECT_THAT(CaptureLocal(site(), req("a/new/keep.txt", action), clock_),
                ErrorIs(kErrOutside));
  }
  // Still the two steps from before the link, as the three refused captures added none.
  EXPECT_THAT(steps(), SizeIs(2));
}

TEST_F(CaptureRestoreTest, ArchiveFoldersThatClimbAreNotRead) {
  tmp_.write("ops/2026-12/archive/r/s00001/before.raw", "archived");
  tmp_.write("notes.txt", "a site file");
  tevako::testing::TempDir elsewhere;
  elsewhere.write("secret", "outside");
  fs::create_directory_symlink(elsewhere.path(), tmp_ / "ops/2026-12/archive/r/s00002");
  // The plain spelling works, so the refusals below are not caused by a missing archive.
  EXPECT_EQ(*ReadArchive(site(), "ops/2026-12/archive/r/s00001", "before.raw"), "archived");
  struct Row {
    const char* name;
    std::string dir;
    std::string file;
  };
  // The first row climbs five levels from a folder five levels deep and arrives at the site
  // itself. The second ends in the right folder and is refused all the same: a ".." in the stored
  // path is enough.
  const std::vector<Row> rows = {
      {"climbs to a site file", "ops/2026-12/archive/r/s00001/../../../../..", "notes.txt"},
      {"climbs and comes back", "ops/2026-12/archive/r/../r/s00001", "before.raw"},
      {"name climbs", "ops/2026-12/archive/r/s00001", "../../../../../notes.txt"},
      {"rooted", "/etc", "hostname"},
      {"link out of the site", "ops/2026-12/archive/r/s00002", "secret"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_THAT(ReadArchive(site(), row.dir, row.file), ErrorIs(kErrOutside));
  }
}

TEST_F(CaptureRestoreTest, ReadFailuresAreReturned) {
  // A write onto a folder cannot read the old content. The error is returned and no step is left
  // behind.
  fs::create_directories(tmp_ / "dir");
  CaptureRequest r = req("dir", "");
  r.Content = "x";
  EXPECT_THAT(CaptureLocal(site(), r, clock_), HasMessage(::testing::HasSubstr("Is a directory")));
  EXPECT_FALSE(tmp_.exists("ops"));
}

TEST_F(CaptureRestoreTest, RenameWhoseTargetIsGoneIsReportedWithoutMoving) {
  tmp_.write("a.txt", "a");
  rename("a.txt", "b.txt");
  fs::remove(tmp_ / "b.txt");
  // The undo has nothing to move back, yet the step is reported and marked as covered, so it does
  // not hold up the rest of the run.
  EXPECT_THAT(undo(), ElementsAre("a.txt"));
  EXPECT_FALSE(tmp_.exists("a.txt"));
  EXPECT_TRUE(steps()[0].Covered);
}

TEST_F(CaptureRestoreTest, FolderReplacedByAFileInTheRunComesBackAsFolder) {
  tmp_.write("box/in.txt", "in");
  remove("box");
  write("box", "a file now");
  // The path "box" has two steps, the removal and the later create, but is listed once: the older
  // one decides, and the file has to make way for the folder.
  EXPECT_THAT(undo(), ElementsAre("box", "box/in.txt"));
  EXPECT_EQ(tmp_.read("box/in.txt"), "in");
}

TEST_F(CaptureRestoreTest, FileReplacedByAFolderInTheRunComesBackAsFile) {
  tmp_.write("f", "was a file");
  remove("f");
  mkdir("f");
  write("f/in.txt", "inside");
  // The file inside goes first, so the folder is empty when the old file takes its place.
  EXPECT_THAT(undo(), ElementsAre("f/in.txt", "f"));
  EXPECT_EQ(tmp_.read("f"), "was a file");
}

TEST_F(CaptureRestoreTest, FoldersMadeForAChangeGoWithItsUndo) {
  tmp_.write("keep/k.txt", "k");
  auto before = tree();
  write("n/m/a.txt", "a");
  write("keep/new/b.txt", "b");
  mkdir("p/q/r");
  // Three steps for n, n/m and the file, two for keep/new and its file, three for p, p/q and
  // p/q/r. The folder "keep" existed already and gets none.
  EXPECT_THAT(steps(), SizeIs(8));
  undo();
  EXPECT_EQ(tree(), before);
}

// After a rename a path names something else, so a later step at a path
// used before the rename is no repeat: it is taken back before the rename.
TEST_F(CaptureRestoreTest, StepsAfterARenameAreTakenBackBeforeIt) {
  // Each case works in a folder of its own; the steps of the cases before
  // are covered by their undo.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> run;
  } cases[] = {
      {"file written into the folder renamed onto a removed one's name",
       [&](const std::string& p) {
         // The removal already recorded a/x.txt, but the later write goes into the folder that
         // used to be b. Passed over as a repeat, the new x.txt would travel back into b with the
         // rename.
         remove(p + "a");
         rename(p + "b", p + "a");
         write(p + "a/x.txt", "new");
       }},
      {"file made where a renamed folder was",
       [&](const std::string& p) {
         // The file now at d has to go before e can move back to d, and only then is the mkdir
         // undone.
         mkdir(p + "d");
         rename(p + "d", p + "e");
         write(p + "d", "a file now");
       }},
      {"folder made where a renamed file was",
       [&](const std::string& p) {
         // The folders at f.txt are removed first, then g.txt moves back, and at last the content
         // "f" returns.
         write(p + "f.txt", "f2");
         rename(p + "f.txt", p + "g.txt");
         mkdir(p + "f.txt/sub");
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = "c" + std::to_string(n++) + "/";
    tmp_.write(p + "a/x.txt", "x");
    tmp_.write(p + "b/k.txt", "k");
    tmp_.write(p + "f.txt", "f");
    // The snapshot covers the whole site, so a case that disturbed an earlier case's folder would
    // fail too.
    auto before = tree();
    c.run(p);
    undo();
    EXPECT_EQ(tree(), before);
  }
}

TEST_F(CaptureRestoreTest, AFolderThatCouldNotBeMadeInsideAFileIsPassedOver) {
  tmp_.write("f", "a file");
  // Recorded before the change, which then fails: "f" is no folder.
  ASSERT_THAT(CaptureLocal(site(), req("f/sub", "mkdir"), clock_), IsOk());
  // Nothing exists at "f/sub", so there is nothing to remove; the step is reported and "f" stays
  // as it is.
  EXPECT_THAT(undo(), ElementsAre("f/sub"));
  EXPECT_EQ(tmp_.read("f"), "a file");
}

TEST_F(CaptureRestoreTest, FirstFailureEndsTheRestoreWithWhatWasDone) {
  tmp_.write("a.txt", "a");
  tmp_.write("b.txt", "b");
  write("a.txt", "a2");
  write("b.txt", "b2");
  auto s = steps();
  // b.txt has the newer step and is restored first; the restore then stops at a.txt, whose archive
  // is gone.
  fs::remove_all(tmp_ / s[0].ArchiveDir);  // a.txt's archive is lost
  std::vector<std::string> restored;
  EXPECT_THAT(RestoreStepsLocal(site(), s, restored, clock_), ErrorIs(core::kFileNotFound));
  EXPECT_THAT(restored, ElementsAre("b.txt"));
  EXPECT_EQ(tmp_.read("b.txt"), "b");
  EXPECT_EQ(tmp_.read("a.txt"), "a2");
  // The list is read again because s is a copy from before the restore. Only the finished step is
  // covered, so the failed one stays open for another attempt.
  s = steps();
  EXPECT_FALSE(s[0].Covered);
  EXPECT_TRUE(s[1].Covered);
}

TEST_F(CaptureRestoreTest, OnlyUncoveredLocalStepsAreApplied) {
  Step api;
  api.Kind = "api";
  // Undoing a create would delete keep.txt, so the file still being there shows that both steps
  // were skipped.
  api.Action = "create";
  api.Resource = "keep.txt";
  Step covered = api;
  // Made local, this copy can be skipped only because it is covered.
  covered.Kind = "local";
  covered.Covered = true;
  tmp_.write("keep.txt", "k");
  std::vector<std::string> restored;
  EXPECT_THAT(RestoreStepsLocal(site(), {api, covered}, restored, clock_), IsOk());
  EXPECT_THAT(restored, IsEmpty());
  EXPECT_TRUE(tmp_.exists("keep.txt"));
}

}  // namespace
}  // namespace tevako::ops::testing
