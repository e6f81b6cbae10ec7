/*
 * Checks the texts a work leaves under 工件 in the site: the live scene, the closing summaries, the
 * experience files and the queue of ids waiting to be settled. Lists are built in memory, passed
 * to a writer with a temporary directory as the site, and the files are read back, often as exact
 * text. RefreshScene writes the state while work goes on, WriteItemSummary and WriteWorkSummary
 * close it, and TakeSuccess later collects and removes the experience files. Ids travel from
 * QueueSettle to SettleIDs through a text file. AbandonWork starts from a list saved to disk
 * beforehand.
 */
#include "kernel/work/summary.h"

#include <filesystem>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/confine.h"
#include "core/text.h"
#include "kernel/work/workfile.h"
#include "kernel/work/workspace.h"
#include "ledger_helpers.h"
#include "support/matchers.h"
#include "support/temp_dir.h"
#include "work_helpers.h"

namespace tevako::kernel::work {

using namespace memory;

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::item;
using testing::listOf;
using tevako::testing::ErrorIs;
using tevako::testing::IsOk;

// The temporary directory serves as the site root. read and has look inside the folder of w-1;
// files of other works or of the queue have to be addressed through tmp_ with their full path.
class SummaryTest : public tevako::testing::TempDirTest {
 protected:
  std::string site() const { return tmp_.path().string(); }
  std::string read(std::string_view rel) const { return tmp_.read("工件/chat/w-1/" + std::string(rel)); }
  bool has(std::string_view rel) const { return tmp_.exists("工件/chat/w-1/" + std::string(rel)); }
};

// The line break in the task is deliberate: the scene gives each item one line, so the writers
// must fold it into a space. Changed and Refs feed the path and uuid lines of 进度.md.
WorkItem doneItem() {
  WorkItem it = item("t1", "done");
  it.What = "改 网页/a.html 标题\n第二行";
  it.Progress = "已改好";
  it.Changed = {"a", "b"};
  it.Refs = {"uuid-1"};
  return it;
}

// The task carries a password that must come out masked in the written texts. The goal holds a
// bar, which is replaced by a space, so "首页上线 | 今天" is expected with three spaces in the middle.
WorkItem openItem() {
  WorkItem it = item("t2", "", {"t1"});
  it.Who = "api";
  it.What = R"(发布 {"password":"hunter2"})";
  it.Goal = "首页上线 | 今天";
  it.Targets = {"网页/a.html", "uuid-2"};
  it.DoneWhen = "文件存在：网页/a.html";
  it.Constraints = {"只改标题"};
  it.Needs = {"page-edit"};
  return it;
}

// Blank input still gives complete files: a stop reason of mere spaces becomes 进行中, and without a
// current item the next step is 无.
TEST_F(SummaryTest, SceneOfAnEmptyList) {
  RefreshScene(site(), "w-1", "run-1", "  ", WorkList{}, "");
  EXPECT_EQ(read("进度.md"), "# 进度\n");
  EXPECT_EQ(read("断点.md"), "work_id：w-1\nitem_id：\nrun_id：run-1\n停因：进行中\n下一步：无\n");
  int folders = 0;
  for (const auto& e : fs::directory_iterator(tmp_ / "工件/chat/w-1")) folders += e.is_directory();
  EXPECT_EQ(folders, 0);  // no 状态.md without an item
  // The call returns nothing to check, so the test looks at the disk: a blank work id must not
  // turn into a folder named w-none.
  RefreshScene("", "w-1", "", "", WorkList{}, "");
  RefreshScene(site(), " ", "", "", WorkList{}, "");
  EXPECT_FALSE(tmp_.exists("工件/chat/w-none"));
}

// t1 is done, so t2, whose only dependency is t1, is the current item and the one named in 断点.md.
// Its line in 进度.md ends in two spaces because status and progress are both empty while their
// separators are still written.
TEST_F(SummaryTest, SceneOfAList) {
  WorkList list = listOf({doneItem(), openItem()}, 3, "w-1");
  RefreshScene(site(), "w-1", "run-9", " 工具失败\n重试 ", list, "");
  EXPECT_EQ(read("进度.md"),
            "# 进度\n"
            "- t1 local 改 网页/a.html 标题 第二行 done 已改好\n"
            "  路径：a、b\n"
            "  uuid：uuid-1\n"
            "- t2 api 发布 {\"password\":\"******\"}  \n");
  EXPECT_EQ(read("断点.md"),
            "work_id：w-1\nitem_id：t2\nrun_id：run-9\n停因：工具失败 重试\n下一步：api 发布 {\"password\":\"******\"}\n");
  EXPECT_EQ(read("t2/状态.md"),
            "goal：首页上线   今天\ntargets：网页/a.html，uuid-2\ndone_when：文件存在：网页/a.html\n"
            "constraints：只改标题\nneeds：page-edit\nloaded：\n");

  // A named item gets its state even when another is current.
  RefreshScene(site(), "w-1", "", "", list, " t1 ");
  EXPECT_THAT(read("断点.md"), ::testing::HasSubstr("item_id：t2\n"));
  // This item has no goal, so its state shows the task instead, folded to one line.
  EXPECT_THAT(read("t1/状态.md"), ::testing::StartsWith("goal：改 网页/a.html 标题 第二行\n"));
  // The mask drops the set-id and sticky bits, leaving the nine permission bits to compare.
  auto perms = fs::status(tmp_ / "工件/chat/w-1/进度.md").permissions();
  EXPECT_EQ(perms & fs::perms::all, fs::perms(0644));
}

TEST_F(SummaryTest, ItemSummaryAndExperience) {
  WorkItem it = openItem();
  // Needs and Loaded are merged for the summary: needs come first, names are lower-cased and
  // page-edit appears once, which gives "page-edit、upload". In the recorded step the page path is
  // replaced by {站点页}, so the experience is not tied to one page.
  it.Loaded = {"Upload", "page-edit"};
  ItemOutcome ok{"ok", "已发布\n共 1 页", {}, {{"", "后台维护", "savepage", "网页/a.html，标题=新"}}};
  ASSERT_THAT(WriteItemSummary(site(), "w-1", it, ok), IsOk());
  EXPECT_EQ(read("t2/总结.md"),
            "结论：ok\n目标：首页上线   今天\n能力：page-edit、upload\n实际步骤：后台维护｜savepage｜{站点页}，标题=新\n"
            "结果：已发布 共 1 页\n不要再做：\n现场路径：\n- 工件/chat/w-1/t2/对话.md\n- 工件/chat/w-1/t2/状态.md\n");
  auto e = DecodeExperience(read("t2/经验.json"));
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->Conclusion, "ok");
  EXPECT_EQ(e->Trigger, "");  // the task names a credential: memory keeps none of it
  EXPECT_EQ(e->Result, "已发布\n共 1 页");
  EXPECT_EQ(e->Caps, (std::vector<std::string>{"page-edit", "upload"}));

  // An "ok" without steps leaves the experience in place; a failure removes
  // it and names its usable lessons.
  ASSERT_THAT(WriteItemSummary(site(), "w-1", it, {"ok", "", {}, {}}), IsOk());
  EXPECT_THAT(read("t2/总结.md"), ::testing::HasSubstr("实际步骤：无\n"));
  EXPECT_TRUE(has("t2/经验.json"));
  // Of these six lessons two are usable. Those under api and failwork, the one with no name before
  // the colon and the one about a timeout are dropped. The ASCII colon in "read: 权限" is accepted
  // like the full-width one.
  ItemOutcome fail{"fail", "没发出去", {"api：超时", "failwork：no", "：x", "write：路径不存在", "timeout here", "read: 权限"}, {}};
  ASSERT_THAT(WriteItemSummary(site(), "w-1", it, fail), IsOk());
  EXPECT_THAT(read("t2/总结.md"), ::testing::HasSubstr("\n不要再做：write：路径不存在；read: 权限\n"));
  EXPECT_FALSE(has("t2/经验.json"));

  // An item without an id is filed under turn, and a conclusion that is not known, here
  // "finished", is written as stall.
  ASSERT_THAT(WriteItemSummary(site(), "w-1", WorkItem{}, {"finished", "", {}, {}}), IsOk());
  EXPECT_THAT(read("turn/总结.md"), ::testing::StartsWith("结论：stall\n目标：\n能力：无\n"));
  // A blank work id is reported as success, so callers need not test for it first.
  EXPECT_THAT(WriteItemSummary(site(), " ", it, ok), IsOk());
}

// Item ids come from the planner's lines and from stored JSON. Whatever
// they hold, the item's files land in one folder directly inside the work
// folder, the same one every time, and the texts name that folder.
TEST_F(SummaryTest, HostileItemIDsStayInTheirWorkFolder) {
  // In these rows each slash or backslash, each ".." and a lone "." turn into one underscore; the
  // four "../" of the first id thus give eight. Taken literally, "." would put the item's 总结.md on
  // the same path as the work's own summary, and one would overwrite the other.
  struct Row {
    std::string id, folder;
  } rows[] = {
      {"../../../../escape", "________escape"},
      {"/abs/x", "_abs_x"},
      {"a\\..\\b", "a___b"},
      {".", "_"},
      {"..", "_"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    // The site is emptied for each row, because the check below compares the complete set of files
    // and leftovers of the row before would break it.
    fs::remove_all(tmp_.path());
    fs::create_directories(tmp_.path());
    WorkItem it = item(r.id);
    WorkList list = listOf({it}, 0, "w-1");
    RefreshScene(site(), "w-1", "", "", list, "");
    ASSERT_THAT(WriteItemSummary(site(), "w-1", it, {"fail", "", {}, {}}), IsOk());
    ASSERT_THAT(WriteWorkSummary(site(), "w-1", "ok", list), IsOk());
    RefreshScene(site(), "w-1", "", "", list, "");  // the same folder again

    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(tmp_.path())) {
      if (e.is_regular_file()) files.insert(fs::relative(e.path(), tmp_.path()).string());
    }
    const std::string w = "工件/chat/w-1/";
    EXPECT_EQ(files, (std::set<std::string>{w + "进度.md", w + "断点.md", w + "总结.md", w + r.folder + "/状态.md",
                                            w + r.folder + "/总结.md"}));
    EXPECT_THAT(read("总结.md"), ::testing::StartsWith("结论：ok\n"));  // the work's, not the item's
    EXPECT_THAT(read("总结.md"), ::testing::HasSubstr("现场路径：" + w + r.folder + "/总结.md\n"));
    EXPECT_THAT(read(r.folder + "/总结.md"), ::testing::HasSubstr("- " + w + r.folder + "/对话.md\n"));
  }
}

// A lesson without a colon is usable as long as it does not speak of a timeout. A fail counts as a
// business failure unless its result or lessons point to the run itself, such as a tripped breaker
// (熔断), a timeout or unfinished work (未收尾). ok and reverted count as such without a look at the
// outcome, while stall does not.
TEST(Lessons, UsableOnesAndBusinessFailures) {
  EXPECT_THAT(usableDont({" api：超时 ", "failwork：no", "：x", "write：路径不存在", "timeout here", "没有冒号", " "}),
              ElementsAre("write：路径不存在", "没有冒号"));
  EXPECT_TRUE(businessFailure("ok", {}));
  EXPECT_TRUE(businessFailure("reverted", {}));
  EXPECT_FALSE(businessFailure("stall", {}));
  EXPECT_TRUE(businessFailure("fail", {"fail", "报价单不存在", {}, {}}));
  EXPECT_FALSE(businessFailure("fail", {"fail", "本项已熔断", {}, {}}));
  EXPECT_FALSE(businessFailure("fail", {"fail", "改了一半", {"x：未收尾"}, {}}));
  EXPECT_FALSE(businessFailure("fail", {"fail", "请求超时", {}, {}}));
}

// The phone number in the task is masked before it becomes the trigger. The conclusion is trimmed,
// and the usable lesson is appended to the result on a line of its own, while the one under api is
// left out.
TEST(Lessons, ExperienceFromSummary) {
  WorkItem it;
  it.What = "把电话改成 13812345678";
  it.Needs = {"Page-Edit"};
  const std::vector<Step> steps{{"", "本地执行", "replacetext", "网页/a.html"}};
  Experience e = ExperienceFromSummary(it, {" fail ", "号码格式不对", {"replacetext：用错了函数", "api：x"}, steps});
  EXPECT_EQ(e.Trigger, "把电话改成 ***");
  EXPECT_EQ(e.Result, "号码格式不对\n不要再做：replacetext：用错了函数");
  EXPECT_EQ(e.Conclusion, "fail");
  EXPECT_EQ(e.Caps, (std::vector<std::string>{"page-edit"}));
  EXPECT_EQ(e.Steps[0].Cap, "本地执行");

  // An empty experience means there is nothing to keep. That holds for a stall, an unknown
  // conclusion and a run without steps, and also for an ok whose result mentions a timeout. A
  // cancel with steps is kept.
  EXPECT_TRUE(ExperienceFromSummary(it, {"stall", "x", {}, steps}).Empty());
  EXPECT_TRUE(ExperienceFromSummary(it, {"whatever", "x", {}, steps}).Empty());
  EXPECT_TRUE(ExperienceFromSummary(it, {"ok", "x", {}, {}}).Empty());
  EXPECT_TRUE(ExperienceFromSummary(it, {"ok", "读取超时了", {}, steps}).Empty());
  EXPECT_TRUE(ExperienceFromSummary(it, {"fail", "熔断", {}, steps}).Empty());
  EXPECT_FALSE(ExperienceFromSummary(it, {"cancel", "用户放弃", {}, steps}).Empty());
}

// Items are listed in list order, not by id: t2 comes before t1. The links point at the items'
// summaries even though none has been written here, so the work summary does not depend on them.
TEST_F(SummaryTest, WorkSummary) {
  WorkList list = listOf({openItem(), doneItem()}, 0, "w-1");
  ASSERT_THAT(WriteWorkSummary(site(), "w-1", "ok", list), IsOk());
  EXPECT_EQ(read("总结.md"),
            "结论：ok\n目标：首页上线   今天\n各项：\n"
            "- t2 api 发布 {\"password\":\"******\"}\n  现场路径：工件/chat/w-1/t2/总结.md\n"
            "- t1 local 改 网页/a.html 标题 第二行\n  现场路径：工件/chat/w-1/t1/总结.md\n");
  // done is an item status, not a conclusion, and is therefore written as stall.
  ASSERT_THAT(WriteWorkSummary(site(), "w-1", "done", WorkList{}), IsOk());
  EXPECT_EQ(read("总结.md"), "结论：stall\n目标：\n各项：\n");
}

// The queue may hold blank lines, padded ids and repeats. SettleIDs trims them, keeps the first of
// each and puts the caller's own id last. Reading also empties the queue, so the second take finds
// nothing.
TEST_F(SummaryTest, SettleQueue) {
  tmp_.write("工件/chat/待结算.txt", "w-1\n\n w-2 \nw-1\n");
  EXPECT_THAT(SettleIDs(site(), "chat", " w-3 "), ElementsAre("w-1", "w-2", "w-3"));
  EXPECT_FALSE(tmp_.exists("工件/chat/待结算.txt"));
  EXPECT_THAT(takeQueue(site(), "chat"), IsEmpty());
  EXPECT_THAT(SettleIDs(site(), "chat", "w-3"), ElementsAre("w-3"));

  // The id decides the queue: j-5 goes to the job folder and w-6 to the chat folder. The blank id
  // is dropped, as the takes below show.
  QueueSettle(site(), " j-5 ");
  QueueSettle(site(), "w-6");
  QueueSettle(site(), " ");
  EXPECT_EQ(tmp_.read("工件/job/待结算.txt"), "j-5\n");
  EXPECT_THAT(takeQueue(site(), "job"), ElementsAre("j-5"));
  EXPECT_THAT(takeQueue(site(), "chat"), ElementsAre("w-6"));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp_ / "工件/chat")) left.push_back(e.path().filename().string());
  EXPECT_THAT(left, IsEmpty());  // nothing of a taken queue stays behind
}

TEST_F(SummaryTest, IdsAppendedWhileTheQueueIsTakenAreNeverLost) {
  constexpr int kIDs = 400;
  std::atomic<bool> done{false};
  // Needs no lock: until the joins the taker thread alone touches it, and the main thread reads it
  // afterwards.
  std::vector<std::string> taken;
  std::thread appender([&] {
    for (int i = 0; i < kIDs; ++i) QueueSettle(site(), "w-" + std::to_string(i));
    done = true;
  });
  std::thread taker([&] {
    while (!done) {
      for (std::string& id : takeQueue(site(), "chat")) taken.push_back(std::move(id));
    }
  });
  appender.join();
  taker.join();
  // The taker can see done and stop while the last ids are still queued, so one more take after
  // both joins is part of the count.
  for (std::string& id : takeQueue(site(), "chat")) taken.push_back(std::move(id));
  // The two sizes catch different errors. One id lost and another taken twice would still add up
  // to 400, but the set would then be smaller.
  std::set<std::string> unique(taken.begin(), taken.end());
  EXPECT_EQ(taken.size(), static_cast<size_t>(kIDs));
  EXPECT_EQ(unique.size(), static_cast<size_t>(kIDs));
}

TEST_F(SummaryTest, TakeSuccessRemovesEveryExperienceFile) {
  auto experience = [](std::string conclusion) {
    Experience e;
    e.Steps = {{"page", "", "writefile", ""}};
    // Has to come before the next line, which moves conclusion away.
    e.Result = "结果 " + conclusion;
    e.Conclusion = std::move(conclusion);
    return EncodeExperience(e);
  };
  tmp_.write("工件/chat/w-1/t2/经验.json", experience("ok"));
  tmp_.write("工件/chat/w-1/t1/经验.json", experience("ok"));
  tmp_.write("工件/chat/w-1/t3/经验.json", experience("fail"));
  tmp_.write("工件/chat/w-1/t4/经验.json", "{broken");
  tmp_.write("工件/job/j-2/turn/经验.json", experience("ok"));
  // The failed and the unreadable file yield nothing but are removed like the rest, so they are
  // not met again. Ids that are blank or have no folder are passed over without an error.
  std::vector<Experience> kept = TakeSuccess(site(), {"w-1", "w-missing", " ", "j-2"});
  std::vector<std::string> results;
  for (const Experience& e : kept) results.push_back(e.Result);
  EXPECT_THAT(results, ElementsAre("结果 ok", "结果 ok", "结果 ok"));
  for (const char* rel : {"chat/w-1/t1", "chat/w-1/t2", "chat/w-1/t3", "chat/w-1/t4", "job/j-2/turn"}) {
    EXPECT_FALSE(tmp_.exists("工件/" + std::string(rel) + "/经验.json")) << rel;
  }
}

// A link inside the site that leads out of it is never followed: the
// scene, summary and queue writers refuse it (or end silently), and the
// taking of experiences neither reads nor removes what lies outside.
TEST_F(SummaryTest, LinksOutOfTheSiteAreNotFollowed) {
  tevako::testing::TempDir outside;
  // Compares the complete listing instead of single names, so a file created or removed under an
  // unexpected name is noticed too.
  auto outsideFiles = [&outside] {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(outside.path())) {
      out.insert(fs::relative(e.path(), outside.path()).string());
    }
    return out;
  };
  WorkItem it = openItem();
  WorkList list = listOf({it}, 0, "w-1");

  // The item folder is a link out.
  fs::create_directories(tmp_ / "工件/chat/w-1");
  fs::create_symlink(outside.path(), tmp_ / "工件/chat/w-1/t2");
  // Gives TakeSuccess something to find behind the link; if it followed the link, this file would
  // be gone from the listing.
  outside.write("经验.json", "{}");
  RefreshScene(site(), "w-1", "", "", list, "t2");
  EXPECT_THAT(WriteItemSummary(site(), "w-1", it, {"fail", "", {}, {}}), ErrorIs(core::kErrOutside));
  EXPECT_THAT(TakeSuccess(site(), {"w-1"}), IsEmpty());
  EXPECT_EQ(outsideFiles(), std::set<std::string>{"经验.json"});
  EXPECT_TRUE(has("进度.md"));  // the work folder itself is fine

  // The work folder, and a queue file, are links out.
  fs::create_symlink(outside.path(), tmp_ / "工件/chat/w-2");
  RefreshScene(site(), "w-2", "", "", list, "");
  EXPECT_THAT(WriteWorkSummary(site(), "w-2", "ok", list), ErrorIs(core::kErrOutside));
  outside.write("ids.txt", "w-9\n");
  fs::create_symlink(outside / "ids.txt", tmp_ / "工件/chat/待结算.txt");
  // Following the link would append w-1 to ids.txt, and the take below would then empty or remove
  // that file. Its content and the listing are therefore both checked.
  QueueSettle(site(), "w-1");
  EXPECT_THAT(takeQueue(site(), "chat"), IsEmpty());
  EXPECT_EQ(outside.read("ids.txt"), "w-9\n");
  EXPECT_EQ(outsideFiles(), (std::set<std::string>{"经验.json", "ids.txt"}));
}

// A blank error counts as no error, and with no work id or item either the note is empty. A real
// error has its line break folded but keeps its outer blanks. The goal has 90 characters and is
// cut at 80. The 79-character target is also taken into the uuid line, whereas the page path and
// the 80-character target are not.
TEST(StepSlice, HandOffNote) {
  EXPECT_EQ(StepSliceText("", "  ", WorkItem{}), "");
  WorkItem it;
  it.ID = "t3";
  it.Who = "local";
  for (int i = 0; i < 9; ++i) it.Goal += "一二三四五六七八九十";
  it.Targets = {"网页/a.html", std::string(79, '-'), std::string(80, '-')};
  it.DoneWhen = "文件存在：\n网页/a.html";
  it.Refs = {"uuid-1"};
  const std::string text = StepSliceText("w-1", " 写入失败\n权限不足 ", it);
  const std::string goal80 = core::text::cut(it.Goal, 80);
  EXPECT_EQ(text, "当步切片\n"
                  "当前项：t3 local — " + goal80 + "\n"
                  "对象：" + core::text::cut("网页/a.html，" + std::string(79, '-') + "，" + std::string(80, '-'), 200) + "\n"
                  "完成标准：文件存在： 网页/a.html\n"
                  "原始错误： 写入失败 权限不足 \n"
                  "uuid：" + core::text::cut("uuid-1 " + std::string(79, '-'), 180) + "\n"
                  "路径只作索引，不要把对话整份读进窗口：\n"
                  "- 进度 工件/chat/w-1/进度.md\n"
                  "- 断点 工件/chat/w-1/断点.md");
  // Without an item every index line is given.
  EXPECT_THAT(StepSliceText("w-1", "", WorkItem{}), ::testing::HasSubstr("- 本项状态 工件/chat/w-1/turn/状态.md"));
  // Without a work id there are no paths to index, so the error stands alone under the heading.
  EXPECT_EQ(StepSliceText("", "出错了", WorkItem{}), "当步切片\n原始错误：出错了");
}

// The list is saved first because AbandonWork gets just the work id and has to find the items
// itself. Items still open, whether their status is blank or pending, get a cancel summary; the
// finished t1 gets none.
TEST_F(SummaryTest, AbandonWork) {
  WorkList list = listOf({item("t1", "done"), item("t2"), item("t3", "pending")}, 0, "w-1");
  ASSERT_THAT(SaveScoped(site(), list), IsOk());
  const std::string before = read("清单.md");
  EXPECT_THAT(AbandonWork(site(), "w-1", "chat-7"), IsOk());
  EXPECT_FALSE(has("t1/总结.md"));
  EXPECT_THAT(read("t2/总结.md"), ::testing::StartsWith("结论：cancel\n"));
  EXPECT_THAT(read("t3/总结.md"), ::testing::HasSubstr("结果：用户放弃这项\n"));
  EXPECT_THAT(read("总结.md"), ::testing::StartsWith("结论：cancel\n"));
  EXPECT_THAT(read("断点.md"), ::testing::HasSubstr("停因：用户放弃\n"));
  EXPECT_TRUE(has("t3/状态.md"));
  // The saved list stays as it was: giving up is recorded in the summaries, the scene and the
  // ledger, not in the item statuses.
  EXPECT_EQ(read("清单.md"), before);
  EXPECT_THAT(testing::ledgerRow(tmp_.path(), "w-1"), ElementsAre("chat-7", "closed", ""));
  // A work id with no list behind it is no error.
  EXPECT_THAT(AbandonWork(site(), "w-none-here", ""), IsOk());
}

}  // namespace
}  // namespace tevako::kernel::work
