/*
 * Checks how work lists live in a site's folder and how they survive re-planning, routing and
 * migration. Folder tests use a temporary directory as the site, plant Markdown by hand or save
 * through SaveScoped, then look at the result through ReadScoped or straight on disk. The revision
 * in the file ties the saves together: a list of version 0 takes the next revision, while a list
 * that names a version is held against the stored one. Migration goes through the same save and
 * writes its marker afterwards, so a failed move can be tried again. The plain tests cover the id,
 * merge and closing-note rules, which need no files.
 */
#include "kernel/work/workspace.h"

#include <atomic>
#include <filesystem>
#include <limits>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/confine.h"
#include "kernel/routing/fail.h"
#include "kernel/routing/reroute.h"
#include "kernel/work/workfile.h"
#include "ledger_helpers.h"
#include "localfs/errors.h"
#include "localfs/store.h"
#include "support/matchers.h"
#include "support/temp_dir.h"
#include "work_helpers.h"

namespace tevako::kernel::work {

// A few cases follow a work list through the folder and through the
// routing of failed items above it.
using namespace dialogue;
using namespace routing;

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ids;
using testing::item;
using testing::listOf;
using tevako::testing::ErrorIs;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// The temporary directory itself is the site, so a path given to tmp_ and a path the code derives
// from site() meet in the same tree.
class WorkFolderTest : public tevako::testing::TempDirTest {
 protected:
  std::string site() const { return tmp_.path().string(); }
  // The revision written in a work file, as the reader sees it.
  int64_t revision(std::string_view workID) const {
    // An unreadable list gives -1, which no expected revision equals, so a missing file fails the
    // comparison instead of dereferencing an empty optional.
    auto l = ReadScoped(site(), workID);
    return l ? l->Version : -1;
  }
  // ASSERT_THAT leaves just this helper when it fails; the calling test goes on, so its later
  // checks may fail as a consequence.
  void save(const WorkList& l) { ASSERT_THAT(SaveScoped(site(), l), IsOk()); }
};

// The id picks the folder: a "j-" prefix leads to job, other ids to chat, and a blank id to
// w-none.
TEST(WorkRoot, KindsAndSafeIDs) {
  struct Row {
    std::string id, root;
  };
  // Each slash, backslash and pair of dots becomes one underscore. "a/../b" gives a, then _ for
  // the slash, _ for the dots, _ for the slash, then b: "a___b". In "a\\b...c" the first two dots
  // make one underscore and the third dot stays.
  const std::vector<Row> rows = {
      {"j-7-99", "工件/job/j-7-99"}, {"w-1", "工件/chat/w-1"},       {"", "工件/chat/w-none"},
      {"  ", "工件/chat/w-none"},    {"a/../b", "工件/chat/a___b"},  {"j-", "工件/job/j-"},
      {"j", "工件/chat/j"},          {" w-2 ", "工件/chat/w-2"},     {"a\\b...c", "工件/chat/a_b_.c"},
      {"../..", "工件/chat/___"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    EXPECT_EQ(WorkRoot(r.id), r.root);
  }
  // The blank in front is trimmed before the prefix is tested; otherwise this id would count as
  // chat.
  EXPECT_EQ(WorkKind(" j-1"), "job");
  EXPECT_EQ(safeWorkID("a/../b"), "a___b");
}

TEST_F(WorkFolderTest, SaveSettlesTheRevision) {
  // Version 0 means "take the next revision": 1 in an empty folder, then 2, although the caller
  // passes 0 both times.
  save(listOf({item("t1")}, 0, "w-1"));
  EXPECT_EQ(revision("w-1"), 1);
  save(listOf({item("t1")}, 0, "w-1"));
  EXPECT_EQ(revision("w-1"), 2);
  EXPECT_TRUE(tmp_.exists("工件/chat/w-1/清单.md"));
  // Masking with perms::all keeps the read, write and execute bits and drops set-id and sticky
  // bits, so the comparison with 0644 is exact.
  auto perms = fs::status(tmp_ / "工件/chat/w-1/清单.md").permissions();
  EXPECT_EQ(perms & fs::perms::all, fs::perms(0644));
  // Nothing but the list is left in the folder (no temporary files).
  int files = 0;
  // The iterator does not descend, and only regular files count, so a leftover beside the list
  // would make this 2.
  for (const auto& e : fs::directory_iterator(tmp_ / "工件/chat/w-1")) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1);
}

TEST_F(WorkFolderTest, RevisionGuard) {
  // A version above the stored one is written as given, so the file holds 5 and not 6. Version 3
  // is then older than the file and is refused.
  save(listOf({item("t1")}, 5, "w-1"));
  EXPECT_THAT(SaveScoped(site(), listOf({item("t9")}, 3, "w-1")),
              HasMessage("清单已被更新（rev 5），拒绝用旧版本 3 覆盖"));
  EXPECT_THAT(SaveScoped(site(), listOf({item("t9")}, 3, "w-1")), ErrorIs(kErrStaleWorkList));
  // The refused list held t9; finding t1 shows that the check comes before the write.
  EXPECT_EQ(ReadScoped(site(), "w-1")->Items[0].ID, "t1");  // nothing written

  // The guard refuses strictly older versions. Saving 3 over 3 passes, keeps the number and
  // replaces the items, so t2 takes the place of t1.
  save(listOf({item("t1")}, 3, "w-2"));
  save(listOf({item("t2")}, 3, "w-2"));  // an equal version is written again
  EXPECT_EQ(revision("w-2"), 3);
  EXPECT_EQ(ReadScoped(site(), "w-2")->Items[0].ID, "t2");

  save(listOf({item("t1")}, 2, "w-3"));
  save(listOf({item("t1")}, 3, "w-3"));
  EXPECT_EQ(revision("w-3"), 3);
}

// A hand-edited file may carry a revision, an id number or a count at the
// largest 64-bit value (a longer number reads as that value): the list still
// saves, finishes, stalls, fails and grows without running over.
TEST_F(WorkFolderTest, CountersAtTheLargestValue) {
  // The planted revision has 20 digits while the maximum has 19, so it reads as kMax. The id
  // number and both counters are written as exactly kMax.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  tmp_.write("工件/chat/w-1/清单.md",
             "<!-- rev: 99999999999999999999 -->\n"
             "- [ ] t9223372036854775807 | api | 做 | fails:9223372036854775807 | overflows:9223372036854775807\n"
             "- [ ] t2 | api | 再做\n");
  WorkList list = *ReadScoped(site(), "w-1");
  ASSERT_EQ(list.Version, kMax);
  // Version 0 asks for stored revision plus one, which does not fit in int64_t here, so the
  // revision stays at kMax.
  save(listOf(list.Items, 0, "w-1"));
  EXPECT_EQ(revision("w-1"), kMax);

  // The stall would raise both the version and the item's fail count; each is at its ceiling and
  // stays there.
  EXPECT_TRUE(list.MarkCurrentStall());
  EXPECT_EQ(list.Version, kMax);
  EXPECT_EQ(list.Items[0].FailTimes, kMax);
  // The next id is one past the int64_t range, so it cannot be reached by adding one to a signed
  // 64-bit number.
  EXPECT_EQ(nextWorkID(list), "t9223372036854775808");
  WorkList routed = ApplyFailRoute(list, "t9223372036854775807", FailResult{"failed", "context_overflow"});
  EXPECT_EQ(routed.Items[0].Status, "fail");
  EXPECT_EQ(routed.Version, kMax);
  // The item needs several targets and a failed status to be split. Two targets bring two new
  // items, placed right behind the failed one and ahead of t2, numbered kMax + 1 and kMax + 2.
  routed.Items[0].Targets = {"网页/a.html", "网页/b.html"};
  routed.Items[0].LastReason = "tool_error";
  routed.Items[1].DependsOn = {"t9223372036854775807"};
  Reroute split = SplitFailedTargets(routed);
  ASSERT_TRUE(split.changed);
  EXPECT_THAT(ids(split.list), ElementsAre("t9223372036854775807", "t9223372036854775808", "t9223372036854775809", "t2"));
  // With the version stuck at its ceiling, the return value is what tells that an item was
  // finished.
  EXPECT_TRUE(list.FinishCurrent(true));
  EXPECT_EQ(list.Version, kMax);

  // No old item matches x, so it gets a number above the highest old id, again past int64_t.
  WorkList fresh = MergeItemIDs(list, listOf({item("x")}));
  EXPECT_EQ(fresh.Items[0].ID, "t9223372036854775808");
}

TEST_F(WorkFolderTest, BlankSiteOrWorkIDWritesNothing) {
  // Both calls report success although they do nothing, so the absent folder is the real proof.
  EXPECT_THAT(SaveScoped("  ", listOf({item("t1")}, 0, "w-1")), IsOk());
  EXPECT_THAT(SaveScoped(site(), listOf({item("t1")}, 0, " ")), IsOk());
  EXPECT_FALSE(tmp_.exists("工件"));
}

TEST_F(WorkFolderTest, ReadScopedNeedsSiteAndID) {
  save(listOf({item("t1")}, 0, "w-1"));
  // A blank id maps to w-none in WorkRoot. With a readable list planted there, an empty result for
  // a blank id must come from the check on the id and not from a missing file.
  tmp_.write("工件/chat/w-none/清单.md", "- [ ] t1 | api | x\n");
  EXPECT_FALSE(ReadScoped("", "w-1").has_value());
  EXPECT_FALSE(ReadScoped(site(), "").has_value());
  EXPECT_FALSE(ReadScoped(site(), "w-404").has_value());
  auto l = ReadScoped(site(), "w-1");
  ASSERT_TRUE(l.has_value());
  // The id in the list is the one it was asked for by.
  EXPECT_EQ(l->WorkID, "w-1");
}

TEST_F(WorkFolderTest, LockedFolderRefusesTheSave) {
  // Creates the work folder up front, so the lock is set on a folder that exists. It sits on the
  // parent, 工件/chat, and must reach the list two levels below.
  tmp_.write("工件/chat/w-1/keep.txt", "x");
  auto store = localfs::OpenDir(site());
  ASSERT_THAT(store, IsOk());
  ASSERT_THAT(store->SetLock("工件/chat", true), IsOk());
  // SaveScoped is given just the site path and not this store, so the lock has to be found through
  // what the site itself records.
  EXPECT_THAT(SaveScoped(site(), listOf({item("t1")}, 0, "w-1")), ErrorIs(localfs::kErrLocked));
  EXPECT_FALSE(tmp_.exists("工件/chat/w-1/清单.md"));
  // The same save passes once the lock is lifted, which shows that the lock alone caused the
  // refusal.
  ASSERT_THAT(store->SetLock("工件/chat", false), IsOk());
  EXPECT_THAT(SaveScoped(site(), listOf({item("t1")}, 0, "w-1")), IsOk());
  ASSERT_THAT(store->Close(), IsOk());
}

TEST_F(WorkFolderTest, FolderErrorsComeBack) {
  // A plain file takes the name of the top folder, so the work folder cannot be created; the error
  // has to name the path in the way.
  tmp_.write("工件", "a file where the folder should be");
  EXPECT_THAT(SaveScoped(site(), listOf({item("t1")}, 0, "w-1")), HasMessage(::testing::HasSubstr("工件")));
}

// Two threads saving the same list never lose a revision, and a reader
// running beside them never meets a cut-off list.
// A work folder, or a work file, that is a link out of the site is neither
// written nor read; the legacy folder likewise.
TEST_F(WorkFolderTest, LinksOutOfTheSiteAreNotFollowed) {
  // The outside folder holds a well-formed list. Had a link been followed, the reads below would
  // return items instead of nothing.
  tevako::testing::TempDir outside;
  outside.write("清单.md", "- [ ] t1 | local | 外面的清单\n");
  fs::create_directories(tmp_ / "工件/chat");
  fs::create_symlink(outside.path(), tmp_ / "工件/chat/w-1");
  EXPECT_THAT(SaveScoped(site(), listOf({item("t1")}, 0, "w-1")), ErrorIs(core::kErrOutside));
  EXPECT_EQ(ReadScoped(site(), "w-1"), std::nullopt);
  EXPECT_EQ(BreakpointText(site(), "w-1"), "");
  EXPECT_EQ(outside.read("清单.md"), "- [ ] t1 | local | 外面的清单\n");

  fs::create_directories(tmp_ / "工件/chat/w-2");
  // Here the folder is real and the list file itself is the link. Reading refuses it, yet a save
  // succeeds, because it puts a new file in the link's place.
  fs::create_symlink(outside / "清单.md", tmp_ / "工件/chat/w-2/清单.md");
  EXPECT_EQ(ReadScoped(site(), "w-2"), std::nullopt);
  save(listOf({item("t1")}, 0, "w-2"));  // the link is replaced, not followed
  EXPECT_EQ(outside.read("清单.md"), "- [ ] t1 | local | 外面的清单\n");
  EXPECT_EQ(ReadScoped(site(), "w-2")->Items.size(), 1u);

  // The legacy folder is a link as well: migration must neither take the list behind it nor leave
  // its marker there.
  fs::create_symlink(outside.path(), tmp_ / "待办任务");
  EXPECT_EQ(ReadWorkFile(site()), std::nullopt);
  EXPECT_EQ(MigrateLegacyWork(site(), core::systemClock()), std::nullopt);
  EXPECT_FALSE(outside.exists(".migrated"));
}

// Two savers and one reader share a work folder. Each save reads the stored revision and writes
// the next one, so two overlapping saves could settle on the same number; 2 x 40 saves must
// therefore end at exactly 80.
TEST_F(WorkFolderTest, ConcurrentSavesAreSerialised) {
  std::vector<WorkItem> items;
  for (int i = 1; i <= 60; ++i) items.push_back(item("t" + std::to_string(i)));
  // Version 0 is essential: with a fixed version each save would write the same number and a lost
  // update would not show.
  const WorkList list = listOf(items, 0, "w-1");
  constexpr int kRounds = 40;
  std::atomic<bool> writing{true};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (writing) {
      // The file does not exist before the first save, so an empty read is skipped. A list that is
      // read but has other than 60 items counts as torn.
      auto l = ReadScoped(site(), "w-1");
      if (l && l->Items.size() != 60) ++torn;
    }
  });
  auto saver = [&] {
    for (int i = 0; i < kRounds; ++i) EXPECT_THAT(SaveScoped(site(), list), IsOk());
  };
  std::thread a(saver), b(saver);
  a.join();
  b.join();
  // Cleared after both savers are joined, so the reader runs beside them to the end; joining it
  // earlier would wait forever.
  writing = false;
  reader.join();
  EXPECT_EQ(revision("w-1"), 2 * kRounds);
  EXPECT_EQ(torn, 0);
}

TEST_F(WorkFolderTest, LiveScopedPrefersAFileWithItems) {
  const WorkList json = listOf({item("t1"), item("t2")}, 0, "");
  // This file exists but holds no items, so the two items of the JSON win over it.
  tmp_.write("工件/chat/w-1/清单.md", "# 待办任务\n\n当前没有未完成项。\n");
  WorkList live = LiveScoped(site(), "w-1", json.Encode());
  EXPECT_EQ(live.Items.size(), 2u);
  EXPECT_EQ(live.WorkID, "w-1");  // the JSON named none

  save(listOf({item("t7")}, 0, "w-2"));
  // A work id inside the JSON outranks the argument: w-1 is asked for, but the list of w-2 is
  // read. Its single item t7, against two in the JSON, shows that the file won.
  WorkList named = json;
  named.WorkID = "w-2";
  live = LiveScoped(site(), "w-1", named.Encode());
  ASSERT_EQ(live.Items.size(), 1u);
  EXPECT_EQ(live.Items[0].ID, "t7");
  EXPECT_EQ(live.WorkID, "w-2");

  // Without JSON the file is enough. With neither a file nor readable JSON, the result is an empty
  // list that still carries the requested id.
  live = LiveScoped(site(), "w-2", "");
  EXPECT_EQ(live.Items[0].ID, "t7");
  live = LiveScoped(site(), "w-9", "not json");
  EXPECT_THAT(live.Items, IsEmpty());
  EXPECT_EQ(live.WorkID, "w-9");
}

// Items of a new plan are matched to old ones by executor and trimmed text, take over the old id
// and yield, and have their dependencies rewritten to the new ids.
TEST(MergeItemIDs, KeepsIDsAcrossARePlan) {
  WorkItem o1 = item("t1");
  o1.Who = "exec";
  o1.What = "改首页";
  WorkItem o2 = item("t2");
  o2.Who = "api";
  o2.What = "发文章";
  o2.Progress = "发了一半";
  o2.Changed = {"网页/news.html"};
  o2.Refs = {"uuid-1"};
  const WorkList prev = listOf({o1, o2}, 4, "w-1");

  // x and y match t1 and t2 by key despite their ids. The dependency of x on y, an item further
  // down, must become t2, so the ids of the whole list have to be known before dependencies are
  // rewritten.
  WorkItem x = item("x", "", {"y"});
  x.Who = "exec";
  x.What = "  改首页 ";
  WorkItem y = item("y");
  y.Who = "api";
  y.What = "发文章";
  WorkList merged = MergeItemIDs(prev, listOf({x, y}, 7, "w-2"));
  ASSERT_EQ(merged.Items.size(), 2u);
  EXPECT_EQ(merged.Items[0].ID, "t1");
  EXPECT_THAT(merged.Items[0].DependsOn, ElementsAre("t2"));
  EXPECT_EQ(merged.Items[1].ID, "t2");
  EXPECT_EQ(merged.Items[1].Progress, "发了一半");
  // Version and work id come from the new list, not from the old one, which had 4 and w-1.
  EXPECT_EQ(merged.Version, 7);
  EXPECT_EQ(merged.WorkID, "w-2");

  // No old item matches its key, but t2 is an unused old id: it keeps it
  // and receives the old t2's yield.
  WorkItem fresh = item("t2");
  fresh.Who = "exec";
  fresh.What = "新活";
  merged = MergeItemIDs(prev, listOf({fresh}));
  EXPECT_EQ(merged.Items[0].ID, "t2");
  EXPECT_EQ(merged.Items[0].Progress, "发了一半");
  EXPECT_THAT(merged.Items[0].Changed, ElementsAre("网页/news.html"));

  // Two repeats of t1: the first takes t1, the second a fresh id above t2.
  WorkItem r1 = item("a");
  r1.Who = "exec";
  r1.What = "改首页";
  WorkItem r2 = r1;
  r2.ID = "b";
  // c matches nothing old and gets t4, since t3 has gone to the second repeat. Its dependencies
  // keep their order: b becomes t3, a becomes t1, and zz, which names no item, stays as written.
  WorkItem dep = item("c", "", {"b", "a", "zz"});
  merged = MergeItemIDs(prev, listOf({r1, r2, dep}));
  EXPECT_EQ(merged.Items[0].ID, "t1");
  EXPECT_EQ(merged.Items[1].ID, "t3");
  EXPECT_EQ(merged.Items[2].ID, "t4");
  EXPECT_THAT(merged.Items[2].DependsOn, ElementsAre("t3", "t1", "zz"));

  // Old ids stay with the items that carry them; the others count on above
  // the highest old id.
  WorkItem keepsT4 = item("t4");
  WorkItem keepsT3 = item("t3");
  WorkList old3 = listOf({item("t3"), item("t4", "done")});
  // The old texts differ from the new ones, so no item matches by key and id reuse is what
  // remains.
  old3.Items[0].What = "别的";
  old3.Items[1].What = "也别的";
  // n1 comes first but may not take t3 or t4, which later items carry; counting on from t4 gives
  // t5.
  merged = MergeItemIDs(old3, listOf({item("n1"), keepsT3, keepsT4}));
  EXPECT_EQ(merged.Items[0].ID, "t5");
  EXPECT_EQ(merged.Items[1].ID, "t3");
  EXPECT_EQ(merged.Items[2].ID, "t4");

  // With no old items the new list comes back as it is, foreign ids included. An empty new list
  // stays empty and old items are not brought back.
  EXPECT_EQ(MergeItemIDs(WorkList{}, listOf({x})), listOf({x}));
  EXPECT_EQ(MergeItemIDs(prev, WorkList{}), WorkList{});
}

TEST(WorkIDNum, Numbers) {
  struct Row {
    std::string id;
    int64_t n;
  };
  // After trimming, a lowercase t must come first. A single sign and the leading digits are read,
  // and text behind them is ignored, so "t3a" gives 3; an id without a number gives 0.
  const std::vector<Row> rows = {{"t12", 12}, {" t3 ", 3}, {"T3", 0},   {"x", 0},   {"", 0},
                                 {"t3a", 3},  {"t-2", -2}, {"t+4", 4}, {"t", 0},   {"t--1", 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    EXPECT_EQ(workIDNum(r.id), r.n);
  }
}

// The new work id is built from the clock's nanoseconds, so a fixed clock makes it, and the folder
// names made from it, predictable.
class MigrationTest : public WorkFolderTest {
 protected:
  core::FixedClock clock_{core::fromUnixNanos(1765000000123456789)};
  const std::string newID_ = "w-legacy-1765000000123456789";

  // The qualified name is needed: inside the class, plain ledgerRow would find this method itself.
  std::vector<std::string> ledgerRow(const std::string& workID) { return testing::ledgerRow(tmp_.path(), workID); }
};

TEST_F(MigrationTest, MovesAnOpenLegacyListOnce) {
  tmp_.write("待办任务/清单.md", "<!-- rev: 4 -->\n- [x] t1 | api | 发文章\n- [ ] t2 | local | 改首页\n");
  auto id = MigrateLegacyWork(site(), clock_);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, newID_);
  auto moved = ReadScoped(site(), *id);
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->Items.size(), 2u);
  // The list carries revision 4 and is saved under that number; moving it does not count as a new
  // revision.
  EXPECT_EQ(moved->Version, 4);
  EXPECT_EQ(tmp_.read("工件/chat/" + newID_ + "/来源.txt"), "由待办任务/清单.md迁出，旧文件保留不删。\n");
  EXPECT_EQ(tmp_.read("待办任务/.migrated"), newID_ + "\n");
  EXPECT_TRUE(tmp_.exists("待办任务/清单.md"));
  // The goal comes from the first item, even though that item is already done.
  EXPECT_THAT(ledgerRow(newID_), ElementsAre("chat-legacy", "open", "发文章"));

  // The later time would give a different id, so an empty result here is due to the marker and not
  // to a clash with the first work folder.
  clock_.advance(std::chrono::seconds(1));
  EXPECT_FALSE(MigrateLegacyWork(site(), clock_).has_value());
}

TEST_F(MigrationTest, SettledOrMissingListOnlyMarks) {
  // One item done and one dropped leave nothing open. The marker is still written, with a fixed
  // word instead of an id, so that later runs stop early.
  tmp_.write("待办任务/清单.md", "- [x] t1 | api | 发文章\n- [-] t2 | api | 撤了\n");
  EXPECT_FALSE(MigrateLegacyWork(site(), clock_).has_value());
  EXPECT_EQ(tmp_.read("待办任务/.migrated"), "停写\n");
  EXPECT_FALSE(tmp_.exists("工件"));
  EXPECT_FALSE(MigrateLegacyWork(site(), clock_).has_value());

  // A site without a legacy folder gets the folder and its marker too.
  tevako::testing::TempDir empty;
  EXPECT_FALSE(MigrateLegacyWork(empty.path().string(), clock_).has_value());
  EXPECT_EQ(empty.read("待办任务/.migrated"), "停写\n");
  EXPECT_FALSE(MigrateLegacyWork("  ", clock_).has_value());
}

TEST_F(MigrationTest, FailedSaveLeavesNoMarker) {
  tmp_.write("待办任务/清单.md", "- [ ] t1 | api | 发文章\n");
  // Blocks the new work folder. The marker must follow a successful save: written earlier, it
  // would stop the retry below and leave the open list behind.
  tmp_.write("工件", "a file where the folder should be");
  EXPECT_FALSE(MigrateLegacyWork(site(), clock_).has_value());
  EXPECT_FALSE(tmp_.exists("待办任务/.migrated"));
  EXPECT_FALSE(tmp_.exists("ops"));

  fs::remove(tmp_ / "工件");
  EXPECT_EQ(MigrateLegacyWork(site(), clock_), newID_);
}

TEST(CloseFor, ReportsTheCurrentItem) {
  WorkItem api = item("t1");
  api.Who = "api";
  api.What = "发文章";
  // The done item is passed over and t1 is current. It has no goal of its own, so its text serves
  // as the goal.
  CloseNote n = CloseFor("/any", "w-1", listOf({item("t0", "done"), api}));
  EXPECT_EQ(n.WorkID, "w-1");
  EXPECT_EQ(n.Goal, "发文章");
  EXPECT_EQ(n.Where, "api — 发文章");
  EXPECT_THAT(n.Options, ElementsAre("继续", "放弃", "先搁着"));

  // The dash appears just between two non-empty parts: without an executor the place is the text,
  // and without a text it is the executor.
  api.Who = "";
  api.Goal = "文章上线";
  n = CloseFor("", "w-1", listOf({api}));
  EXPECT_EQ(n.Where, "发文章");
  EXPECT_EQ(n.Goal, "文章上线");
  api.Who = "api";
  api.What = "";
  EXPECT_EQ(CloseFor("", "w-1", listOf({api})).Where, "api");

  // Open items that are all blocked: no current item, empty place.
  n = CloseFor("", "w-1", listOf({item("t1", "", {"t1"})}));
  // t1 depends on itself, so it can never become current, yet it is open and the choices are still
  // offered.
  EXPECT_EQ(n.Where, "");
  EXPECT_THAT(n.Options, ElementsAre("继续", "放弃", "先搁着"));

  // A blank work id, or a list with nothing open, gives the empty note.
  EXPECT_EQ(CloseFor("", " ", listOf({api})), CloseNote{});
  EXPECT_EQ(CloseFor("", "w-1", listOf({item("t1", "done")})), CloseNote{});
}

TEST_F(WorkFolderTest, BreakpointAndPaths) {
  tmp_.write("工件/chat/w-1/断点.md", "\n  停在 t2 \n");
  EXPECT_EQ(BreakpointText(site(), "w-1"), "停在 t2");
  EXPECT_EQ(BreakpointText(site(), "w-2"), "");
  EXPECT_EQ(BreakpointText("", "w-1"), "");

  // Without an item id the per-item files are placed under "turn".
  EXPECT_THAT(IndexPaths("w-1", ""),
              ElementsAre("进度 工件/chat/w-1/进度.md", "断点 工件/chat/w-1/断点.md",
                          "本项对话 工件/chat/w-1/turn/对话.md", "本项状态 工件/chat/w-1/turn/状态.md"));
  EXPECT_THAT(IndexPaths("j-3-1", " t2 "),
              ElementsAre("进度 工件/job/j-3-1/进度.md", "断点 工件/job/j-3-1/断点.md",
                          "本项对话 工件/job/j-3-1/t2/对话.md", "本项状态 工件/job/j-3-1/t2/状态.md"));
  EXPECT_THAT(IndexPaths(" ", "t1"), IsEmpty());
  // An item id from the model names a folder directly in the work folder.
  EXPECT_THAT(IndexPaths("w-1", "../../x"),
              ElementsAre("进度 工件/chat/w-1/进度.md", "断点 工件/chat/w-1/断点.md",
                          "本项对话 工件/chat/w-1/____x/对话.md", "本项状态 工件/chat/w-1/____x/状态.md"));

  // t2 is written before t1, so the expected order t1, t2 cannot come from the order of creation.
  // t3 has no summary and the one of t4 is a folder, so two lines join the four fixed ones.
  tmp_.write("工件/chat/w-1/t2/总结.md", "x");
  tmp_.write("工件/chat/w-1/t1/总结.md", "x");
  tmp_.write("工件/chat/w-1/t3/状态.md", "x");
  fs::create_directories(tmp_ / "工件/chat/w-1/t4/总结.md");  // a folder, not a file
  std::vector<std::string> paths = ItemPaths(site(), "w-1");
  ASSERT_EQ(paths.size(), 6u);
  EXPECT_EQ(paths[4], "已收口项总结 工件/chat/w-1/t1/总结.md");
  EXPECT_EQ(paths[5], "已收口项总结 工件/chat/w-1/t2/总结.md");
  // A missing work folder is no error; the four fixed lines remain.
  EXPECT_EQ(ItemPaths(site(), "w-404").size(), 4u);
}

// With a blank site folder, the work folder is not looked for relative to
// the process's working folder.
TEST_F(WorkFolderTest, ItemPathsWithoutASiteFolderListNothing) {
  tmp_.write("工件/chat/w-1/t1/总结.md", "x");
  fs::path cwd = fs::current_path();
  // Making the site the working folder means that a lookup relative to it would find the summary
  // of t1 and add a fifth line.
  fs::current_path(tmp_.path());
  std::vector<std::string> paths = ItemPaths("", "w-1");
  // Put back before the assertion, so that neither later tests nor the removal of the temporary
  // folder meet a changed working folder.
  fs::current_path(cwd);
  EXPECT_EQ(paths, IndexPaths("w-1", ""));
}

}  // namespace
}  // namespace tevako::kernel::work
