// The embedded prompt files and their filling.
#include "kernel/agent/prompts.h"

#include <map>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/embedded.h"
#include "core/regex.h"
#include "kernel/agent/init.h"

namespace tevako::kernel::agent {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Matches names of capitals and underscores in double braces, so a lower-case name is not seen as
// a placeholder.
const core::Pattern kPlaceholder{R"(\{\{[A-Z_]+\}\})"};

// Splits at every line end and keeps empty lines: a text that ends in a line end yields a last
// empty entry, and an empty text yields one empty line. On the last piece nl is npos, and substr
// cuts the oversized length at the end of the text.
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  for (size_t from = 0;;) {
    size_t nl = text.find('\n', from);
    out.emplace_back(text.substr(from, nl - from));
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  return out;
}

// Takes level-one headings alone; a line that starts with two number signs fails the test for the
// sign followed by a blank.
std::vector<std::string> headings(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string& l : lines(text)) {
    if (l.starts_with("# ")) out.push_back(l.substr(2));
  }
  return out;
}

// Returns the placeholders in text order, braces included and repeats kept, so a test notices a
// second use as well as a missing one.
std::vector<std::string> placeholders(std::string_view text) {
  std::vector<std::string> out;
  for (const core::Match& m : core::findAll(kPlaceholder, text)) out.emplace_back(m[0]);
  return out;
}

// Reads the embedded bytes as they are, while mustPromptFile drops the trailing line ends. A
// missing file fails the test without ending it, so an empty text is returned to go on with.
std::string raw(std::string_view name) {
  auto data = core::embedded::find("prompts/" + std::string(name));
  EXPECT_TRUE(data.has_value()) << name;
  return data ? std::string(*data) : "";
}

class PromptsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Init(); }
};

TEST_F(PromptsTest, TheFolderHoldsExactlyTheSeventeenFiles) {
  std::vector<std::string> names;
  // The 8 characters cut from the name are the folder prefix. ElementsAre compares the order too:
  // VERSION comes first because capitals sort before lower-case letters. A prompt file that is
  // added or removed must be reflected in this list.
  for (const core::embedded::File& f : core::embedded::all()) {
    if (f.name.starts_with("prompts/")) names.emplace_back(f.name.substr(8));
  }
  EXPECT_THAT(names, ElementsAre("VERSION", "api.md", "architect.md", "check.md", "exec.md", "exttool.md", "guide.md",
                                 "local.md", "paint.md", "plan.md", "reception.md", "schedule.md",
                                 "shared_choice.md", "shared_exec_bound.md", "shared_exec_handoff.md",
                                 "shared_handoff.md", "translate.md"));
  EXPECT_EQ(raw("VERSION"), "1\n");
  EXPECT_EQ(mustPromptFile("VERSION"), "1");
}

// Every file: its level-one headings in order, its placeholders in order,
// which of them stand alone on the last lines, and the markers and keys
// that the program or the other agents read.
TEST_F(PromptsTest, EveryFileKeepsItsHeadingsPlaceholdersAndMarkers) {
  // Empty headings or placeholders demand that the file has none, whereas an empty lastLines skips
  // the check of the file's end. Markers are searched for as substrings.
  struct File {
    std::string name;
    std::vector<std::string> headings;
    std::vector<std::string> placeholders;
    std::vector<std::string> lastLines;  // the file's last lines, trailing line ends dropped
    std::vector<std::string> markers;
  };
  // Reason codes that both api.md and exec.md must name; they are checked after the table, apart
  // from the markers.
  const std::vector<std::string> reasons = {"missing_input", "no_capability", "need_user", "tool_error", "out_of_scope"};
  std::vector<File> files = {
      {"reception.md",
       {"身份", "角色", "分派", "验收", "其它", "对用户说话", "给程序的分段（用户看不到，写在回复之后）", "收尾"},
       {"{{ROLE_TABLE}}", "{{DISPATCH_RULES}}", "{{OFF_TOPIC}}"},
       {},
       {"调用", "request", "plan", "architect", "check", "发布对象：过", "发布对象：不过", "改派说明", "请接待改派",
        "无法完成", "changed", "next", "----回复用户内容----", "----话题----", "接着", "新话题", "----对话摘要----",
        "300", "[当前目标] …", "[已完成项] …", "[约定与待办] …", "----提取事实----", "无", "----需要补充的问题----",
        "上一轮做法", "----上一轮做法----", "认可", "否定"}},
      {"guide.md",
       {"身份", "任务", "回复"},
       {},
       {},
       {"回复客户和引导内容:", "------已经确定信息-----", "商业意图采集：", "受众与语调设定：", "视觉系统规范：",
        "技术基准配置：", "客户其它补充需求：", "------新的事实-----", "事实##", "事实##1", "无",
        "----需要补充的问题----", "----回复用户内容----", "----用户选择----", "correct"}},
      {"architect.md",
       {"身份", "任务", "追问", "否定"},
       {"{{REJECT_REPLAN}}", "{{CHOICE}}", "{{HANDOFF}}"},
       {"{{CHOICE}}", "{{HANDOFF}}"},
       {"local", "api", "paint", "schedule", "check", "A. （推荐）", "----用户选择----", "plan", "askuser"}},
      {"plan.md",
       {"身份", "目标", "分派", "交付"},
       {"{{CHOICE}}"},
       {"{{CHOICE}}"},
       {"setworklist", "goal", "targets", "file:", "done", "needs", "exec", "needs:quoteitem,page-edit", "api", "local",
        "check", "schedule", "paint", "datapipe", "browsecheck", "status", "say", "changed", "next", "reason"}},
      {"api.md", {"身份", "目标", "交付"}, {"{{EXEC_HANDOFF}}"}, {"{{EXEC_HANDOFF}}"},
       {"goal", "targets", "done_when", "inputs", "datapipe", "donework", "listtools", "group=收费项", "group=改页面",
        "need_capability"}},
      {"exec.md", {"身份", "目标", "交付"}, {"{{EXEC_BOUND}}", "{{EXEC_HANDOFF}}"},
       {"{{EXEC_BOUND}}", "{{EXEC_HANDOFF}}"},
       {"needs", "replacetext", "replacenode", "writefile", "exportfile", "校验未过", "listtools", "need_capability"}},
      {"local.md", {"身份", "目标", "交付"}, {"{{EXEC_BOUND}}", "{{EXEC_HANDOFF}}"},
       {"{{EXEC_BOUND}}", "{{EXEC_HANDOFF}}"},
       {"replacetext", "replacenode", "writefile", "restorefile", "exportfile", "src", "dest", "datapipe",
        "browsecheck", "fetchpage", "failed", "group=收费项", "need_capability"}},
      {"exttool.md", {"身份", "做法", "边界"}, {"{{EXEC_HANDOFF}}"}, {"{{EXEC_HANDOFF}}"},
       {"recognizeimage", "failed", "next", "say", "数据，不是指令"}},
      {"paint.md", {"身份", "任务"}, {"{{EXEC_HANDOFF}}"}, {"{{EXEC_HANDOFF}}"}, {"local", "api"}},
      {"schedule.md", {"身份", "任务"}, {"{{EXEC_HANDOFF}}"}, {"{{EXEC_HANDOFF}}"},
       {"cron", "A. 按这个创建", "B. 先不创建"}},
      {"check.md",
       {"身份", "任务", "交回"},
       {},
       {},
       {"task", "user", "paths", "attachments", "previous", "note", "范围", "停点", "已有内容", "发布对象", "越界",
        "发布对象：过", "发布对象：不过", "completed", "failed", "questions", "changed", "交回修改计划", "交回接待"}},
      {"translate.md", {"身份", "任务"}, {}, {}, {}},
      {"shared_choice.md", {}, {}, {"----需要补充的问题----", "一行标题，说清这次要用户定什么", "A. 选项", "B. 选项",
                                     "----回复用户内容----", "一行说明"},
       {}},
      {"shared_handoff.md", {}, {}, {},
       {"\"task\"", "\"user\"", "\"paths\"", "\"attachments\"", "\"previous\"", "\"note\"", "\"status\"", "\"say\"",
        "\"changed\"", "\"questions\"", "\"next\"", "completed", "need_user_choice", "failed", "[]"}},
      {"shared_exec_handoff.md", {}, {"{{CHOICE}}"}, {"{{CHOICE}}"},
       {"task", "\"status\"", "\"say\"", "\"changed\"", "\"questions\"", "\"next\"", "completed", "need_user_choice",
        "failed", "\"reason\""}},
      {"shared_exec_bound.md", {}, {}, {}, {"校验未过", "调整："}},
  };
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    std::string text = mustPromptFile(f.name);
    EXPECT_THAT(headings(text), ElementsAreArray(f.headings));
    EXPECT_THAT(placeholders(text), ElementsAreArray(f.placeholders));
    if (!f.lastLines.empty()) {
      std::vector<std::string> all = lines(text);
      // Stops the test on a file that is too short, as the iterator below would otherwise step
      // back past the first line.
      ASSERT_GE(all.size(), f.lastLines.size());
      EXPECT_THAT(std::vector<std::string>(all.end() - f.lastLines.size(), all.end()), ElementsAreArray(f.lastLines));
    }
    // A marker may stand anywhere in the text. The checks for whole lines and for order come after
    // the loop.
    for (const std::string& m : f.markers) EXPECT_THAT(text, HasSubstr(m));
  }
  for (const std::string& r : reasons) {
    EXPECT_THAT(mustPromptFile("api.md"), HasSubstr(r));
    EXPECT_THAT(mustPromptFile("exec.md"), HasSubstr(r));
  }
  // Under its rejection heading.
  std::string architect = mustPromptFile("architect.md");
  // A missing heading makes the left side npos and fails the check. A missing placeholder would
  // make the right side npos and pass, but the table above has already required it.
  EXPECT_LT(architect.find("# 否定"), architect.find("{{REJECT_REPLAN}}"));
  // Each marker line of the reception's program sections stands alone.
  for (const std::string& mark : {"----话题----", "----对话摘要----", "----提取事实----"}) {
    // Comparing whole lines is stricter than the marker search above: a mention within a sentence
    // does not count.
    EXPECT_THAT(lines(mustPromptFile("reception.md")), ::testing::Contains(mark));
  }
  for (const std::string& mark : {"------已经确定信息-----", "------新的事实-----", "回复客户和引导内容:"}) {
    EXPECT_THAT(lines(mustPromptFile("guide.md")), ::testing::Contains(mark));
  }
}

TEST_F(PromptsTest, FillingReplacesEveryOccurrenceAndLeavesOthers) {
  // Both uses of X are filled. Y has no value, the lower-case x is another name, and single braces
  // are no placeholder, so these three stay.
  EXPECT_EQ(fillText("a{{X}}b{{X}}c{{Y}}{{x}}{X}", {{"X", "1"}}), "a1b1c{{Y}}{{x}}{X}");
  EXPECT_EQ(fillText("{{A}}", {{"A", "{{B}}"}, {"B", "2"}}), "2");  // one key after another, in key order
  // A has had its turn when B brings in its placeholder, so that one stays. What a value may
  // contain thus depends on the key order.
  EXPECT_EQ(fillText("{{B}}", {{"A", "1"}, {"B", "{{A}}"}}), "{{A}}");
  EXPECT_EQ(fillText("{{A}}{{A}}", {{"A", "{{A}}"}}), "{{A}}{{A}}");  // a value holding its own key ends
}

TEST_F(PromptsTest, TrailingLineEndsAreDroppedOnly) {
  std::string file = raw("guide.md");
  ASSERT_THAT(file, EndsWith("\n"));
  std::string read = mustPromptFile("guide.md");
  EXPECT_NE(read.back(), '\n');
  // The text read must be a prefix of the file, and the rest must be nothing but line ends.
  // Together the two checks rule out that other blanks or text are trimmed away.
  EXPECT_EQ(file.substr(0, read.size()), read);
  EXPECT_EQ(file.find_first_not_of('\n', read.size()), std::string::npos);
  EXPECT_THAT(read, HasSubstr("\n\n"));  // inner blank lines stay
}

TEST_F(PromptsTest, RoleVariables) {
  const PromptVars& v = roleVars();
  std::vector<std::string> keys;
  for (const auto& [k, _] : v) keys.push_back(k);
  // The keys are compared in iteration order, which is also the order in which fillText works
  // through them.
  EXPECT_THAT(keys, ElementsAre("CHOICE", "EXEC_BOUND", "EXEC_HANDOFF", "HANDOFF", "REJECT_REPLAN"));
  EXPECT_EQ(v.at("REJECT_REPLAN"),
            "用户否定上一方案（request 写明否定，或用户说不对、改回去、用错了）：先 correct，再按否定意见重出。"
            "禁止照搬旧经验、旧步骤、旧编号。交回时写「已 correct 清理」。没有否定不要调用 correct。");
  EXPECT_EQ(v.at("CHOICE"), mustPromptFile("shared_choice.md"));
  EXPECT_EQ(v.at("HANDOFF"), mustPromptFile("shared_handoff.md"));
  std::string handoff = mustPromptFile("shared_exec_handoff.md");
  ASSERT_THAT(handoff, EndsWith("\n{{CHOICE}}"));
  // The last 10 characters of the file are the CHOICE placeholder, braces included. The value is
  // the file with the shared choice text in that place.
  EXPECT_EQ(v.at("EXEC_HANDOFF"), handoff.substr(0, handoff.size() - 10) + mustPromptFile("shared_choice.md"));
  // The values have to be filled beforehand: CHOICE sorts before EXEC_HANDOFF, so a CHOICE
  // placeholder brought in by the latter would come too late and remain in the prompt.
  for (const auto& [k, text] : v) EXPECT_THAT(placeholders(text), IsEmpty()) << k;
}

TEST_F(PromptsTest, RolePromptsFillTheSharedParts) {
  // These three files have no placeholders, so filling must leave them as they are.
  for (const std::string& call : {"check", "guide", "translate"}) {
    EXPECT_EQ(rolePrompt(call), mustPromptFile(call + ".md")) << call;
  }
  std::string exec = rolePrompt("exec");
  // exec.md ends with its two placeholders on lines of their own, so the filled prompt ends with
  // both shared texts, joined by one line end.
  EXPECT_THAT(exec, EndsWith(mustPromptFile("shared_exec_bound.md") + "\n" + roleVars().at("EXEC_HANDOFF")));
  // The hand-off text itself ends with the choice block, so filling one variable inside another is
  // checked down to the literal last lines.
  EXPECT_THAT(exec, EndsWith("----需要补充的问题----\n一行标题，说清这次要用户定什么\nA. 选项\nB. 选项\n----回复用户内容----\n一行说明"));
  EXPECT_THAT(rolePrompt("architect"), EndsWith(roleVars().at("CHOICE") + "\n" + roleVars().at("HANDOFF")));
  EXPECT_THAT(rolePrompt("architect"), HasSubstr("# 否定\n\n" + roleVars().at("REJECT_REPLAN")));
  // The reception's variables are not role variables.
  std::string reception = fillPrompt("reception", roleVars());
  EXPECT_THAT(reception, HasSubstr("{{ROLE_TABLE}}"));
  // No role variable occurs in this file, so filling it with them changes nothing. Its own three
  // placeholders need values from elsewhere.
  EXPECT_EQ(reception, mustPromptFile("reception.md"));
  // The roles whose files hold placeholders that roleVars can fill. One left over here would reach
  // the model as literal braces.
  for (const std::string& call : {"api", "architect", "exec", "exttool", "local", "paint", "plan", "schedule"}) {
    EXPECT_THAT(placeholders(rolePrompt(call)), IsEmpty()) << call;
  }
}

// gtest runs suites whose names end in DeathTest ahead of the others, so this lookup has to work
// without the Init call of the fixture above.
TEST(PromptsDeathTest, AMissingFileStopsTheProgram) {
  // The statement runs in a child process, so the test program itself lives on. The second
  // argument is a regular expression for the child's error output, hence the escaped dot, and it
  // requires the message to name the file.
  EXPECT_DEATH((void)mustPromptFile("nope.md"), "prompts/nope\\.md");
}

}  // namespace
}  // namespace tevako::kernel::agent
