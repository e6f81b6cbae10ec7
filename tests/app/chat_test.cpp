// The page's chat turn and the reading of the kernel's result lines.
#include "app/chat.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/agent/init.h"

namespace tevako::app {
namespace {

TEST(ChatTurnJsonTest, EveryKeyButAnEmptyTurnIdAndEmptyListsAsNull) {
  ChatTurn t;
  t.reply = "好的";
  EXPECT_EQ(toJson(t),
            R"({"note":"","reply":"好的","questions":null,"changes":"","preview":false,"tools":null,)"
            R"("filesChanged":false,"changedFiles":null,"needModel":false,"needLogin":false})");
  t.questions = {"要哪种？"};
  // The first tool has an empty desc and loses that key, the second keeps it, so one array covers
  // both forms.
  t.tools = {{"writefile", "done", "writefile：已写入", ""}, {"grep", "failed", "grep：失败", "搜索"}};
  t.filesChanged = true;
  t.changedFiles = {"网页/a.html"};
  t.turnId = "run-1";
  EXPECT_EQ(toJson(t),
            R"({"note":"","reply":"好的","questions":["要哪种？"],"changes":"","preview":false,)"
            R"("tools":[{"name":"writefile","status":"done","line":"writefile：已写入"},)"
            R"({"name":"grep","status":"failed","line":"grep：失败","desc":"搜索"}],)"
            R"("filesChanged":true,"changedFiles":["网页/a.html"],"needModel":false,"needLogin":false,)"
            R"("turnId":"run-1"})");
}

TEST(ChatRecordJsonTest, OnlyWhatIsSetBesideRoleAndAt) {
  ChatRecord user;
  user.text = " 改首页 ";
  EXPECT_EQ(toJson(user), R"({"role":"","text":" 改首页 ","at":""})");
  ChatTurn t;
  t.reply = "请先打开组织模型以使用对话。";
  t.needModel = true;
  // The record drops the turn's false flags and empty lists, although toJson of a ChatTurn writes
  // them out.
  EXPECT_EQ(toJson(agentRecordOf(t)), R"({"role":"","at":"","reply":"请先打开组织模型以使用对话。","needModel":true})");
}

TEST(ResultLinesTest, TheToolOfALine) {
  struct Row {
    const char* line;
    const char* func;
  } rows[] = {
      {"调用 writefile 参数 x：已写入", "writefile"},
      {"2 renamefile /网页：好", "renamefile"},
      {"参数 a b：x", "参数 a b"},
      {"writefile，replacetext：x", "replacetext"},
      {"  grep\t7：命中", "grep"},
      {"没有冒号的一行", "没有冒号的一行"},
      {"123 /x：y", "123 /x"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    // Expected is one name out of the text before the full-width colon, or that whole text when no
    // name is picked from it: "123 /x：y" gives "123 /x". Where two names stand there, as in
    // "writefile，replacetext：x", the later one wins.
    EXPECT_EQ(resultFunc(r.line), r.func);
  }
}

TEST(ResultLinesTest, RowsAndTheFileChange) {
  // Comes before the first chatTools call: the writefile row below must carry a desc, which the
  // result line itself does not contain.
  kernel::agent::Init();
  std::vector<std::string> failed = {"writefile：写入失败：磁盘满"};
  std::vector<ChatTool> rows = chatTools(failed);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "writefile");
  EXPECT_EQ(rows[0].status, "failed");
  EXPECT_EQ(rows[0].line, "writefile：写入失败：磁盘满");
  EXPECT_FALSE(rows[0].desc.empty());
  // A failed write is no file change, and neither is a read or a mkdir marked 未执行. One successful
  // writing line among several is enough.
  EXPECT_FALSE(touchedFiles(failed));
  EXPECT_TRUE(touchedFiles({"writefile：已写入 网页/a.html"}));
  EXPECT_FALSE(touchedFiles({"readfile：读了"}));
  EXPECT_FALSE(touchedFiles({"mkdir：未执行"}));
  EXPECT_TRUE(touchedFiles({"readfile：读了", "savepage：已保存"}));
  EXPECT_TRUE(chatTools({}).empty());
  std::vector<ChatTool> plain = chatTools({"sitemap"});
  EXPECT_EQ(plain[0].line, "sitemap");
}

TEST(ChatTextTest, NotesAndLogLines) {
  EXPECT_EQ(visibleNote("  "), "");
  // A workflow mark hides the whole note, even with text behind it; an ordinary note is only
  // trimmed.
  EXPECT_EQ(visibleNote("[无工作流]"), "");
  EXPECT_EQ(visibleNote("[工作流] 第二项"), "");
  EXPECT_EQ(visibleNote(" 会话状态没保存上 "), "会话状态没保存上");
  std::string longText;
  for (int i = 0; i < 30; ++i) longText += "一二三四五六七八九\n";  // 300 characters on 30 lines
  std::string expected;
  for (int i = 0; i < 18; ++i) expected += "一二三四五六七八九 ";  // the first 180, line ends as blanks
  // The expected text ends in a blank, so outer blanks must not be trimmed after the cut at 180
  // characters.
  EXPECT_EQ(oneLine(longText), expected);
  EXPECT_EQ(oneLine("  a\nb  "), "a b");
}

}  // namespace
}  // namespace tevako::app
