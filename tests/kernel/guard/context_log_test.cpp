/*
 * Checks how a conversation is kept on disk and how its older part is folded into a short summary.
 * contextLogRel picks the path from the guard's ids, and writeContextLog stores the messages there
 * as one section per run, returning the path or an empty string on failure. spliceSummary replaces
 * folded messages with one user message that points to such a log. The log tests share a temporary
 * site folder and a guard set to run R1 of item t2.
 */
#include "kernel/guard/context_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text.h"
#include "history.h"
#include "kernel/guard/guard.h"
#include "kernel/llm/trace.h"
#include "support/temp_dir.h"

namespace tevako::kernel::guard {
namespace {

using namespace testing;  // the history builders
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Json = core::json::OrderedJson;

const std::string kHeader = "# 对话记录\n\n按轮次分段。缺细节用 readartifact 读其中一段，不要把整份贴回窗口。";

// The work id names the folder, and the session id steps in when it is blank. Each slash and each
// ".." becomes one underscore, so "a/../b" gives "a___b" and "../../../x" gives six underscores
// and x; the path cannot climb out of its folder. A blank item becomes "turn".
TEST(ContextLogPath, BesideTheItemsSceneFiles) {
  struct Row {
    const char* name;
    std::string work, session, item, want;
  } rows[] = {
      {"item of a list", "w-17", "chat-1", " t3 ", "工件/chat/w-17/t3/对话.md"},
      {"job list", "j-7-99", "", "t1", "工件/job/j-7-99/t1/对话.md"},
      {"no item", "w-1", "", "", "工件/chat/w-1/turn/对话.md"},
      {"a hostile work id stays inside", "a/../b", "", "t1", "工件/chat/a___b/t1/对话.md"},
      {"a hostile item id stays in its work folder", "w-1", "", "../../../x", "工件/chat/w-1/______x/对话.md"},
      {"an item id of a dot", "w-1", "", ".", "工件/chat/w-1/_/对话.md"},
      {"session folder", " ", "chat-42/x..y", "", "工件/chat/chat-42_x_y/turn/对话.md"},
      {"job session", "", "job-3", "", "工件/job/job-3/turn/对话.md"},
      {"nothing", "", "", "", "工件/chat/w-session/turn/对话.md"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Guard g;
    g.WorkID = r.work;
    g.SessionID = r.session;
    g.WorkItemID = r.item;
    EXPECT_EQ(contextLogRel(&g), r.want);
  }
  EXPECT_EQ(contextLogRel(nullptr), "工件/chat/w-session/turn/对话.md");
}

class ContextLogTest : public ::testing::Test {
 protected:
  ContextLogTest() {
    g_.Dir = site_.path().string();
    g_.WorkID = "w-1";
    g_.WorkItemID = "t2";
    g_.RunID = "R1";
  }
  std::string log() const { return site_.read("工件/chat/w-1/t2/对话.md"); }

  tevako::testing::TempDir site_;
  Guard g_;
};

TEST_F(ContextLogTest, OneSectionPerRun) {
  Message call = Calls("c1", "readfile", {{"path", "a.html"}});
  // The tool result contains its own "---" line. Replacing the section below works only if a
  // section is found by its run marker and not by that separator.
  std::vector<Message> first = {Sys("规则"), User("改首页"), call, Result("c1", "readfile", "正文\n---\n后半")};
  EXPECT_EQ(writeContextLog(&g_, first), "工件/chat/w-1/t2/对话.md");
  std::string r1 = "\n---\n<!-- run:R1 -->\n[system]\n规则\n---\n[user]\n改首页\n---\n[assistant]\n\n调用 readfile "
                   R"({"path":"a.html"})"
                   "\n---\n[tool readfile]\n正文\n---\n后半";
  EXPECT_EQ(log(), kHeader + r1);

  // The second list starts with all the messages of the first. The writer stores the full list
  // each time, so appending would leave the early messages in the file twice.
  std::vector<Message> more = first;
  more.push_back(Say("好了"));
  (void)writeContextLog(&g_, more);
  std::string r1b = r1 + "\n---\n[assistant]\n好了";
  EXPECT_EQ(log(), kHeader + r1b) << "the run's section is replaced";

  g_.RunID = " R2 ";
  EXPECT_EQ(g_.FlushDialog({User("第二轮")}), "工件/chat/w-1/t2/对话.md");
  std::string r2 = "\n---\n<!-- run:R2 -->\n[user]\n第二轮";
  EXPECT_EQ(log(), kHeader + r1b + r2);

  g_.RunID = "R1";
  (void)writeContextLog(&g_, {User("回到一")});
  EXPECT_EQ(log(), kHeader + "\n---\n<!-- run:R1 -->\n[user]\n回到一") << "cut before R1: R2 goes too";
}

TEST_F(ContextLogTest, ABlankRunIdReplacesItsOwnSection) {
  g_.RunID = "R0";
  (void)writeContextLog(&g_, {User("早")});
  // A blank id is trimmed to nothing but still gets a marker, "<!-- run: -->". That marker must
  // match only itself: the second write replaces its own section and leaves R0 in place.
  g_.RunID = "  ";
  (void)writeContextLog(&g_, {User("一")});
  (void)writeContextLog(&g_, {User("一"), Say("二")});
  EXPECT_EQ(log(), kHeader + "\n---\n<!-- run:R0 -->\n[user]\n早" + "\n---\n<!-- run: -->\n[user]\n一\n---\n[assistant]\n二");
}

TEST_F(ContextLogTest, NothingWrittenWithoutASiteOrWhenTheFolderIsBlocked) {
  EXPECT_EQ(writeContextLog(nullptr, {User("x")}), "");
  Guard noDir;
  EXPECT_EQ(writeContextLog(&noDir, {User("x")}), "");

  // A plain file where the folder belongs makes the write fail. The caller sees only an empty
  // path, so the reason has to be found in the site's trace.
  site_.write("工件", "a file where the folder should be");
  EXPECT_EQ(writeContextLog(&g_, {User("x")}), "");
  auto trace = llm::ReadTrace(g_.Dir);
  ASSERT_TRUE(trace.ok());
  ASSERT_EQ(trace->size(), 1u);
  EXPECT_EQ(trace->front().Title, "上下文落盘失败");
  EXPECT_EQ(trace->front().Kind, "fail");
  EXPECT_THAT(trace->front().Body, HasSubstr("工件"));
}

// A link in the site that leads out is never followed: a log that is a
// link to a file outside is neither copied into the site nor overwritten
// there, and a folder link out is refused.
TEST_F(ContextLogTest, LinksOutOfTheSiteAreNotFollowed) {
  tevako::testing::TempDir outside;
  outside.write("secret.txt", "密钥 123");
  std::filesystem::create_directories(site_.path() / "工件/chat/w-1/t2");
  std::filesystem::create_symlink(outside / "secret.txt", site_ / "工件/chat/w-1/t2/对话.md");
  EXPECT_EQ(writeContextLog(&g_, {User("x")}), "工件/chat/w-1/t2/对话.md");
  // Only the header and the new section are expected. Had the link been read as an existing log,
  // the outside text would stand in front of them.
  EXPECT_EQ(log(), kHeader + "\n---\n<!-- run:R1 -->\n[user]\nx");
  EXPECT_EQ(outside.read("secret.txt"), "密钥 123");

  g_.WorkItemID = "t3";
  std::filesystem::create_symlink(outside.path(), site_ / "工件/chat/w-1/t3");
  EXPECT_EQ(writeContextLog(&g_, {User("x")}), "");
  EXPECT_FALSE(outside.exists("对话.md"));
}

TEST(SpliceSummary, FoldsAllButTheLastRound) {
  Message a1 = Calls("c1", "readfile", {{"path", "网页/index.html"}});
  Message t1 = Result("c1", "readfile", "uuid 0a1b2c3d-4e5f 的页面");
  Message a2 = Calls("c2", "pagetree", {{"path", "网页/about.html"}});
  Message t2 = Result("c2", "pagetree", "树");
  Message a3 = Calls("c3", "readfile", {{"path", "网页/index.html"}});
  Message t3 = Result("c3", "readfile", "正文");
  Message sys = Sys("规则");
  Message task = User("把首页标题改成新品");

  // Three rounds follow the task, and the first, a1 with t1, is folded while the two latest stay.
  // The summary therefore names only readfile and the identifiers from that round; about.html is
  // missing because its round is still in view.
  Spliced s = spliceSummary({sys, task, a1, t1, a2, t2, a3, t3}, "工件/chat/w-1/t1/对话.md", 2, "  当前项 t1：改标题 ");
  EXPECT_EQ(s.folded, 2u);
  EXPECT_EQ(s.summary,
            "----上下文摘要（第 2 次）----\n目标：见上面的任务原文（未压缩）\n已调用：readfile\n"
            "关键标识：网页/index.html、0a1b2c3d-4e5f\n当前项 t1：改标题\n对话记录：工件/chat/w-1/t1/对话.md\n"
            "路径只作索引，不要把对话整份读进窗口。缺一段时用 readartifact 按轮次读上面的文件。接着做当前任务。");
  EXPECT_THAT(s.messages, ElementsAre(sys, task, User(s.summary), a2, t2, a3, t3));

  // With nothing to fold the summary is still inserted, with "无" in its lists. A count of 0 drops
  // the number from the title, and an empty path drops the log line and changes the closing
  // advice.
  Spliced few = spliceSummary({sys, task, a3, t3}, "", 0, "");
  EXPECT_EQ(few.folded, 0u);
  EXPECT_EQ(few.summary,
            "----上下文摘要----\n目标：见上面的任务原文（未压缩）\n已调用：无\n关键标识：无\n"
            "较早的工具往返已省略。接着做当前任务，不要让用户新开对话。");
  EXPECT_THAT(few.messages, ElementsAre(sys, task, User(few.summary), a3, t3));

  // Without a task message the goal is the last user text folded.
  Spliced noTask = spliceSummary({Say("先看看"), User("  改成红色  "), Say("好"), a3, t3}, "", 1, "");
  EXPECT_EQ(noTask.folded, 2u);
  EXPECT_THAT(noTask.summary, HasSubstr("\n目标：改成红色\n"));
  EXPECT_THAT(noTask.messages, ElementsAre(User(noTask.summary), Say("好"), a3, t3));

  // Tool results without their call are folded, never left at the front.
  Spliced stray = spliceSummary({t1, t2, a3}, "", 1, "");
  EXPECT_EQ(stray.folded, 2u);
  EXPECT_THAT(stray.messages, ElementsAre(User(stray.summary), a3));
}

TEST(SpliceSummary, Identifiers) {
  // The refused rows mark the limits: a word with a dash is not enough, nor are eight hex digits
  // without one, and a token of 89 characters is dropped in spite of its .md ending.
  struct Row {
    std::string token;
    bool want;
  } rows[] = {
      {"工件/chat/w-1/t1/清单.md", true}, {"网页/index.html", true}, {"草稿/a", true},
      {"0a1b2c3d-4e5f", true},            {"abcdef12", false},        {"index-page", false},
      {"x" + std::string(85, 'a') + ".md", false}, {"about.md", true}, {"0a1b-2c", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.token);
    EXPECT_EQ(looksContextID(r.token), r.want);
  }

  std::string many;
  for (int i = 0; i < 30; ++i) many += "网页/p" + std::to_string(i) + ".html, ";
  std::vector<std::string> ids;
  // p0 and p1 appear twice, first inside JSON and brackets. The list stops at 24 entries, so
  // ending at p23 proves that repeats are dropped; otherwise it would end at p21.
  appendIDs(ids, R"({"path":"网页/p0.html"} [网页/p1.html] )" + many);
  ASSERT_EQ(ids.size(), 24u);
  EXPECT_EQ(ids.front(), "网页/p0.html");
  EXPECT_EQ(ids.back(), "网页/p23.html");
}

TEST(SpliceSummary, LongTasksAreCutByTheirEstimate) {
  Message han = User(Han(9000));
  Message ascii = User(Ascii(30000));
  // The cut goes by estimated size, not length: 9000 Han characters are cut to 8192 and an
  // ellipsis, while 30000 ASCII characters pass whole. With no system message the task is at index
  // 0.
  EXPECT_EQ(assembleSummary(nullptr, &han, "摘要", {})[0].content, Han(8192) + "…");
  EXPECT_EQ(assembleSummary(nullptr, &ascii, "摘要", {})[0], ascii);
}

}  // namespace
}  // namespace tevako::kernel::guard
