/*
 * Checks how a session's work is listed and how the files behind it are read. Each case sets
 * WorkID or PendingWork in state_, puts files under the site folder of tmp_, and compares the
 * reply of ListWork or ReadWork, mostly word for word. The lower-level listWorkFiles and
 * workFileRel are also called directly, to pin the cap on the file list and the mapping from work
 * id, kind and item to a path. The replies use site-relative paths, while tmp_ takes them with the
 * site/ prefix.
 */
#include "kernel/tool/work/inspect.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "worklist_fixture.h"

namespace tevako::kernel::tool::work {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// Closes the full ListWork replies compared below, so a change of the hint's wording has to be
// made here too.
const std::string kTail = "\n读正文用 readwork（kind=清单|进度|断点|状态|总结|对话）。不要读 待办任务/清单.md，也不要猜 工件/t1/。";

using InspectTest = WorklistTest;

// A session without a work is an ordinary answer for ListWork but an error for ReadWork, which has
// no file to return. A null env and a null State give the same message.
TEST_F(InspectTest, WithoutASessionOrAWork) {
  env_.State = nullptr;
  EXPECT_THAT(ListWork(&env_), HasMessage("没有会话，不能查看工作单"));
  EXPECT_THAT(ReadWork(&env_, "清单", ""), HasMessage("没有会话，不能读取工作单"));
  EXPECT_THAT(ListWork(nullptr), HasMessage("没有会话，不能查看工作单"));

  env_.State = &state_;
  auto r = ListWork(&env_);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(*r, "当前会话没有绑定工作单。没有上一轮待办可读。新任务由修改计划 setworklist。");
  EXPECT_THAT(ReadWork(&env_, "清单", ""),
              HasMessage("当前会话没有绑定工作单。先 listwork 确认，没有单就由修改计划 setworklist"));
}

TEST_F(InspectTest, AListKeptOnlyInTheSessionShowsNoPaths) {
  engine::WorkList mirror;
  // The blank status of t2 is listed as pending, and t1, which names no who, is listed as local.
  mirror.Items = {Item("t1").what("改 网页/a.html").status("done"), Item("t2").who("api").what("核对报价").status(" ")};
  state_.PendingWork = mirror.Encode();
  auto r = ListWork(&env_);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(*r, "当前会话单号：（未编号，仅会话镜像）\n项：\n- t1 done local 改 网页/a.html\n- t2 pending api 核对报价" + kTail);

  // Nothing open any more: still the overview.
  mirror.Items[1].Status = "fail";
  state_.PendingWork = mirror.Encode();
  r = ListWork(&env_);
  ASSERT_THAT(r, IsOk());
  EXPECT_THAT(*r, StartsWith("当前会话单号：（未编号，仅会话镜像）\n项：\n- t1 done local 改 网页/a.html\n- t2 fail api"));
}

TEST_F(InspectTest, TheOverviewOfABoundWork) {
  keep("w-1", {Item("t1").what("改 网页/a.html").status("done")});
  tmp_.write("site/工件/chat/w-1/t1/总结.md", "结论：ok\n");
  tmp_.write("site/工件/chat/w-1/t1/spill/a.json", "[]");
  tmp_.write("site/工件/chat/w-1/t1/spill/b.json", "[]");
  tmp_.write("site/工件/chat/w-1/a.txt", "x");
  auto r = ListWork(&env_);
  ASSERT_THAT(r, IsOk());
  // The two files in spill/ collapse into one folder entry. The 进度 and 断点 paths stand in the
  // header although no such files exist, so they are missing from the list at the end.
  EXPECT_EQ(*r,
            "当前会话单号：w-1\n清单：工件/chat/w-1/清单.md\n进度：工件/chat/w-1/进度.md\n断点：工件/chat/w-1/断点.md"
            "\n项：\n- t1 done local 改 网页/a.html"
            "\n文件：\n- 工件/chat/w-1/a.txt\n- 工件/chat/w-1/t1/spill/\n- 工件/chat/w-1/t1/总结.md\n- 工件/chat/w-1/清单.md" +
                kTail);

  // A bound work without a list or any file says so.
  state_.WorkID = "w-2";
  // The session copy can supply items by itself, so it is emptied along with the switch to w-2.
  state_.PendingWork.clear();
  r = ListWork(&env_);
  ASSERT_THAT(r, IsOk());
  EXPECT_THAT(*r, HasSubstr("\n项：\n（清单文件为空或还没有条目）\n文件：\n（目录里还没有其它文件）\n"));
}

TEST_F(InspectTest, TheFileListStopsAtEighty) {
  // Three padded digits make name order equal number order, so the first 80 of 100 files run from
  // f000 to f079.
  for (int i = 0; i < 100; ++i) tmp_.write(fmt::format("site/工件/job/j-1/f{:03}.txt", i), "x");
  std::vector<std::string> files = listWorkFiles(env_.Dir, "j-1");
  ASSERT_THAT(files, SizeIs(80));
  EXPECT_EQ(files.front(), "工件/job/j-1/f000.txt");
  EXPECT_EQ(files.back(), "工件/job/j-1/f079.txt");
  // A work without a folder gives an empty list, not an error.
  EXPECT_THAT(listWorkFiles(env_.Dir, "w-none-here"), ElementsAre());
}

TEST(WorkFileRel, KindsAndSafeItems) {
  auto rel = workFileRel("w-1", "进度", "");
  ASSERT_THAT(rel, IsOk());
  EXPECT_EQ(*rel, "工件/chat/w-1/进度.md");
  // The j- prefix selects 工件/job where w- selects 工件/chat. The item ../t1 turns into the single
  // folder name __t1, so it cannot climb out of the work's folder.
  rel = workFileRel("j-2", "状态", "../t1");
  ASSERT_THAT(rel, IsOk());
  EXPECT_EQ(*rel, "工件/job/j-2/__t1/状态.md");
  EXPECT_THAT(workFileRel("w-1", "总结", ""), HasMessage("总结 需要 item（如 t1）"));
  EXPECT_THAT(workFileRel("w-1", "全文", "t1"), HasMessage("kind 只能是 清单、进度、断点、状态、总结、对话"));
}

TEST_F(InspectTest, ReadWorkReturnsAFileUpToItsLimit) {
  // Work id, kind and item are all trimmed before the path is built, so these padded values still
  // meet the file written below.
  state_.WorkID = " w-1 ";
  tmp_.write("site/工件/chat/w-1/__t1/状态.md", "goal：改标题\n");
  auto r = ReadWork(&env_, " 状态 ", " ../t1 ");
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(*r, "已读取 工件/chat/w-1/__t1/状态.md\ngoal：改标题\n");

  // A file holding only whitespace is reported as empty instead of being returned.
  tmp_.write("site/工件/chat/w-1/进度.md", " \n");
  r = ReadWork(&env_, "进度", "");
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(*r, "已读取 工件/chat/w-1/进度.md，文件是空的。");

  const std::string whole(12000, 'a');
  tmp_.write("site/工件/chat/w-1/断点.md", whole);
  r = ReadWork(&env_, "断点", "");
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(*r, "已读取 工件/chat/w-1/断点.md\n" + whole);

  // One character more: 12000 of them, the mark and where the rest is.
  std::string longer = "字" + std::string(12000, 'b');
  tmp_.write("site/工件/chat/w-1/清单.md", longer);
  r = ReadWork(&env_, "清单", "");
  ASSERT_THAT(r, IsOk());
  // The limit counts characters, not bytes: 字 takes three bytes in UTF-8 but uses one of the 12000
  // places, which leaves 11999 for the b's.
  EXPECT_EQ(*r, "字" + std::string(11999, 'b') + "…\n（已截断，全文仍在 工件/chat/w-1/清单.md）");

  EXPECT_THAT(ReadWork(&env_, "总结", "t1"), HasMessage("没有这份文件（工件/chat/w-1/t1/总结.md）。先 listwork 看实际路径"));
  EXPECT_THAT(ReadWork(&env_, "总结", ""), HasMessage("总结 需要 item（如 t1）"));
}

TEST_F(InspectTest, ReadWorkDoesNotFollowALinkOutOfTheSite) {
  state_.WorkID = "w-1";
  tmp_.write("secret.txt", "token=1");
  std::filesystem::create_directories(tmp_.path() / "site/工件/chat/w-1");
  // The link's target exists but lies beside site/, not in it. The reply is the one for a missing
  // file.
  std::filesystem::create_symlink(tmp_.path() / "secret.txt", tmp_.path() / "site/工件/chat/w-1/进度.md");
  EXPECT_THAT(ReadWork(&env_, "进度", ""), HasMessage("没有这份文件（工件/chat/w-1/进度.md）。先 listwork 看实际路径"));
}

TEST_F(InspectTest, TheContextLogIsReadAsAnArtifact) {
  state_.WorkID = "w-1";
  // The line of three dashes separates segments. The reply carries the first one and a pointer to
  // the next, unlike the other kinds, which come back whole up to the limit.
  tmp_.write("site/工件/chat/w-1/t1/对话.md", "第一段\n---\n第二段");
  auto r = ReadWork(&env_, "对话", "t1");
  ASSERT_THAT(r, IsOk());
  EXPECT_THAT(*r, HasSubstr("第一段"));
  EXPECT_THAT(*r, Not(HasSubstr("第二段\n")));
  EXPECT_THAT(*r, HasSubstr("下一段："));
}

}  // namespace
}  // namespace tevako::kernel::tool::work
