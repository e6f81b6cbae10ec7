// The agent registry after the program's start-up step.
#include "kernel/agent/registry.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/agent/agents.h"
#include "kernel/agent/init.h"
#include "kernel/agent/prompts.h"
#include "kernel/tool/local_specs.h"
#include "support/matchers.h"

namespace tevako::kernel::agent {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

class RegistryTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The tests share the registry it fills, so none
  // of them may leave a change behind.
  static void SetUpTestSuite() { Init(); }

  // An environment with outside tools: an MCP server that is configured
  // but never answers (nothing listens on port 1).
  static tool::Env withOutsideTools() {
    tool::Env e;
    e.MCPServers.push_back({"本机", "http://127.0.0.1:1/mcp", {}});
    return e;
  }
};

std::vector<std::string> calls(const std::vector<Spec>& specs) {
  std::vector<std::string> out;
  for (const Spec& s : specs) out.push_back(s.Call);
  return out;
}

// An agent without a Tools callback yields an empty list, so an IsEmpty check on the result does
// not tell a missing callback from one that returns nothing. The environment is optional and is
// passed on as null by default.
std::vector<std::string> toolNames(const Spec& s, tool::Env* e = nullptr) {
  std::vector<std::string> out;
  if (s.Tools) {
    for (const llm::ToolSpec& t : s.Tools(e)) out.push_back(t.Name);
  }
  return out;
}

// Looks up by display name and returns a copy, which a test may change without touching the
// registry. ASSERT cannot be used in a function that returns a value, so a missing agent is
// recorded as a failure and the test goes on with an empty Spec.
Spec must(std::string_view name) {
  std::optional<Spec> s = Find(name);
  EXPECT_TRUE(s.has_value()) << name;
  return s.value_or(Spec{});
}

TEST_F(RegistryTest, ListsFollowTheOutsideTools) {
  tool::Env plain;
  EXPECT_THAT(calls(Listed(&plain)),
              ElementsAre("api", "architect", "check", "exec", "guide", "local", "paint", "plan", "schedule"));
  // A null environment is accepted and counts as having no outside tools: nine agents, not ten.
  EXPECT_THAT(calls(Listed(nullptr)), ::testing::SizeIs(9));
  // The plan sees only the agents whose UnderPlan flag is set in FlagsOfTheBuiltInAgents, so
  // architect, check, guide and plan itself drop out.
  EXPECT_THAT(calls(PlanListed(&plain)), ElementsAre("api", "exec", "local", "paint", "schedule"));

  tool::Env ext = withOutsideTools();
  EXPECT_THAT(calls(Listed(&ext)), ElementsAre("api", "architect", "check", "exec", "exttool", "guide", "local",
                                               "paint", "plan", "schedule"));
  EXPECT_THAT(calls(PlanListed(&ext)), ElementsAre("api", "exec", "exttool", "local", "paint", "schedule"));
  EXPECT_TRUE(listsCall(Listed(&ext), "exttool"));
  EXPECT_FALSE(listsCall(Listed(&plain), "exttool"));
}

TEST_F(RegistryTest, PlanRosterCarriesTheNotes) {
  tool::Env plain;
  std::string roster = PlanRoster(&plain);
  // One entry per sub-agent; the exec entry's note is the capability table,
  // which spans lines of its own.
  std::vector<std::string> entries;
  // Walks the roster line by line and keeps only lines starting with "- ". The continuation lines
  // of the capability table are passed over, so the count is of agents and not of lines.
  for (size_t from = 0;;) {
    size_t nl = roster.find('\n', from);
    std::string line = roster.substr(from, nl - from);
    if (line.starts_with("- ")) entries.push_back(line);
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  // Fatal on purpose: the indexing up to entries[4] and the call to back() below need a roster
  // with these entries.
  ASSERT_EQ(entries.size(), 5u) << roster;
  EXPECT_THAT(roster, StartsWith("- api（后台维护）：站点发布、知识库、报价订单、统计广告、用户权限等服务器接口\n"
                                 "- exec（通用执行）：按工单所需能力组装的执行者：一项里同时要改本机文件和调服务器接口时用"
                                 "（如软删收费项并改报价页），工单 needs 写能力名。needs 从能力表选：本地："));
  EXPECT_THAT(roster, HasSubstr("\n后台："));
  EXPECT_THAT(roster, HasSubstr("\n换角色："));
  EXPECT_EQ(entries[2], "- local（本地执行）：改本机网页、草稿和文件，可做浏览器排版核验。能恢复被改坏或损坏的文件（restorefile）。"
                        "大文件转换可用 PowerShell（高危命令会拒绝）。不发布，不查后台");
  EXPECT_EQ(entries[4], "- schedule（定时任务）：创建和管理定时任务。单一任务接待可直派，方案不齐走计划");
  EXPECT_NE(roster.back(), '\n');

  tool::Env ext = withOutsideTools();
  // The text runs on into the local entry, which pins both the place of exttool in call order and
  // the single newline between entries.
  EXPECT_THAT(PlanRoster(&ext), HasSubstr("\n- exttool（外部工具）：调用本机挂载的外部工具完成网站文件和后台之外的事，可识别截图。当前可用："
                                          "MCP：本机（未连上或没有工具）。一行一个动作目标\n- local（本地执行）："));
  // Without notes the plan note is left out.
  EXPECT_EQ(rosterLines({must("配图")}, nullptr, false),
            "- paint（配图）：按画面描述生图，或给页面里还空着的配图占位补图。单一任务接待可直派");
}

TEST_F(RegistryTest, LookupsByName) {
  // Find takes the display name only. The call name "api" finds nothing, while "后台维护" finds the
  // agent whose call is api.
  EXPECT_FALSE(Find("api").has_value());
  EXPECT_EQ(must("后台维护").Call, "api");
  EXPECT_EQ(must("访客翻译").Call, "translate");

  struct Case {
    std::string text;
    bool isCall;
    std::string display;
  };
  // IsCall and Display take either the call or the display name. The reception and the hidden
  // translator have display names but cannot be called, and an unknown text comes back from
  // Display unchanged. exttool counts as a call here although no environment is given.
  for (const Case& c : std::vector<Case>{
           {"", false, ""},
           {"reception", false, "接待"},
           {"接待", false, "接待"},
           {"translate", false, "访客翻译"},
           {"访客翻译", false, "访客翻译"},
           {"api", true, "后台维护"},
           {"后台维护", true, "后台维护"},
           {"exttool", true, "外部工具"},
           {"nobody", false, "nobody"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsCall(c.text), c.isCall);
    EXPECT_EQ(Display(c.text), c.display);
  }
}

TEST_F(RegistryTest, DescOfPrefersALiveBrief) {
  Spec s = must("外部工具");
  tool::Env plain;
  EXPECT_EQ(DescOf(&plain, s), "调用本机挂载的外部工具完成网站文件和后台之外的事，可识别截图");
  // Set on the local copy, so the registered agent keeps its own callback. The result is trimmed
  // at both ends before use.
  s.Brief = [](tool::Env*) { return std::string("  现在能做的事 \n"); };
  EXPECT_EQ(DescOf(&plain, s), "现在能做的事");
  // A brief of nothing but white space is empty once trimmed, and the fixed Desc is used instead.
  s.Brief = [](tool::Env*) { return std::string(" \t "); };
  EXPECT_EQ(DescOf(&plain, s), s.Desc);
  EXPECT_EQ(DescOf(nullptr, must("验收")), "核对范围、停点、已有内容、发布对象和越界。不改文件、不派下一步、不发布");
}

TEST_F(RegistryTest, FlagsOfTheBuiltInAgents) {
  struct Flags {
    std::string name;
    bool returnDirect, underPlan, review, canAsk, remember, experience, hidden;
  };
  // One row for each registered agent. The six rows with underPlan set are the same six that
  // PlanListed returns when outside tools are configured, so a change to that flag has to be made
  // in both tests.
  for (const Flags& f : std::vector<Flags>{
           {"后台维护", false, true, false, false, true, true, false},
           {"架构设计", false, false, false, true, true, true, false},
           {"验收", false, false, true, false, false, false, false},
           {"通用执行", false, true, false, false, true, true, false},
           {"外部工具", false, true, false, false, false, false, false},
           {"需求分析", true, false, false, false, true, false, false},
           {"本地执行", false, true, false, false, true, true, false},
           {"配图", false, true, false, false, false, false, false},
           {"修改计划", false, false, false, false, true, true, false},
           {"定时任务", false, true, false, false, false, false, false},
           {"访客翻译", false, false, false, false, false, false, true},
       }) {
    SCOPED_TRACE(f.name);
    Spec s = must(f.name);
    EXPECT_EQ(s.ReturnDirect, f.returnDirect);
    EXPECT_EQ(s.UnderPlan, f.underPlan);
    EXPECT_EQ(s.Review, f.review);
    EXPECT_EQ(s.CanAsk, f.canAsk);
    EXPECT_EQ(s.Remember, f.remember);
    EXPECT_EQ(s.Experience, f.experience);
    EXPECT_EQ(s.Hidden, f.hidden);
    EXPECT_FALSE(s.Optional);
    // The prompt is looked up by call name, not by the display name in the row. The next check is
    // still needed, because two empty strings would compare equal.
    EXPECT_EQ(s.Instruction, rolePrompt(s.Call));
    EXPECT_FALSE(s.Instruction.empty());
    EXPECT_TRUE(static_cast<bool>(s.Run));
    // Only the outside-tools agent carries an Available callback, which fits the lists above,
    // where it alone comes and goes with the environment.
    EXPECT_EQ(static_cast<bool>(s.Available), f.name == "外部工具");
  }
}

TEST_F(RegistryTest, ToolsOfTheBuiltInAgents) {
  EXPECT_THAT(toolNames(must("架构设计")), ElementsAre("readfile", "pagetree", "readnode", "findnode", "sitemap"));
  EXPECT_THAT(toolNames(must("验收")),
              ElementsAre("readfile", "pagetree", "readnode", "findtext", "findnode", "readhtml", "sitemap"));
  EXPECT_THAT(toolNames(must("需求分析")), ElementsAre("writeportrait"));
  EXPECT_THAT(toolNames(must("配图")), ElementsAre("listpaintmodels", "generateimage", "paintfile", "paintpending"));
  EXPECT_THAT(toolNames(must("定时任务")), ElementsAre("createtimejob", "listtimejobs", "stoptimejob", "deletetimejob"));
  EXPECT_THAT(toolNames(must("修改计划")), ::testing::IsEmpty());
  EXPECT_THAT(toolNames(must("访客翻译")), ::testing::IsEmpty());

  // Copies of the local table, unchanged and in its order; a caller may
  // change what it got.
  std::vector<llm::ToolSpec> local = must("本地执行").Tools(nullptr);
  std::span<const llm::ToolSpec> table = tool::localSpecs();
  ASSERT_EQ(local.size(), 31u);
  // With both end iterators given, std::equal compares the lengths as well, so a missing or an
  // extra tool fails too.
  EXPECT_TRUE(std::equal(local.begin(), local.end(), table.begin(), table.end()));
  // Changes the returned vector and then asks again: the second call must still give "readfile",
  // which shows that the callers do not share one list.
  local[0].Name = "changed";
  EXPECT_EQ(must("本地执行").Tools(nullptr)[0].Name, "readfile");
  // Index 5 is readhtml in the checker's list above; the whole spec must match the local table,
  // not just its name.
  EXPECT_EQ(must("验收").Tools(nullptr)[5], *tool::findLocalSpec("readhtml"));

  std::vector<std::string> api = toolNames(must("后台维护"));
  // The count agrees with the catalogue test: 76 back-office names plus readartifact and listtools
  // make 78. The general executor has the 31 local tools, which already include those two, plus
  // the 76, giving 107.
  EXPECT_EQ(api.size(), 78u);
  EXPECT_THAT(api, ::testing::Contains("readartifact"));
  EXPECT_THAT(api, ::testing::Contains("listtools"));
  EXPECT_EQ(toolNames(must("通用执行")).size(), 107u);
  EXPECT_THAT(toolNames(must("外部工具")), ElementsAre("recognizeimage"));

  // The translator's Run must succeed with an empty text even without an environment. The status
  // is asserted first because the result is dereferenced next.
  auto translated = must("访客翻译").Run(nullptr, llm::ToolCall{"", "x", {}});
  ASSERT_THAT(translated, IsOk());
  EXPECT_EQ(*translated, "");
}

TEST_F(RegistryTest, PaintSpecs) {
  std::vector<llm::ToolSpec> specs = paintSpecs();
  ASSERT_EQ(specs.size(), 4u);
  EXPECT_EQ(specs[0].Desc, "列出已添加、开着、勾了出图能力的模型。返回没有可用模型时，把这句交回，不要假装已经出图");
  EXPECT_TRUE(specs[0].Params.empty());
  // Whole parameters are compared, so the third field is checked as well: it is true for path and
  // keeps its default for prompt.
  EXPECT_THAT(specs[1].Params,
              ElementsAre(llm::ToolParam{"prompt", "画面描述。参考图由程序从用户输入附上，不必再把 BASE64 贴进这里"},
                          llm::ToolParam{"path", "图片保存路径；网页请用 paintfile", true}));
  EXPECT_THAT(specs[2].Params, ElementsAre(llm::ToolParam{"path", "相对站点根的网页路径"}));
  EXPECT_EQ(specs[3].Desc, "扫描网页目录里还空着的配图占位并补图。结果仍写着「占位未处理」时再补一次再交回");
  EXPECT_TRUE(specs[3].Params.empty());
}

TEST_F(RegistryTest, ModelSlots) {
  std::vector<Slot> slots = ModelSlots();
  std::vector<std::string> names;
  for (const Slot& s : slots) names.push_back(s.Name);
  // The reception comes first and the memory vector slot last. Between them stand all eleven
  // agents in the order of their call names, from api to translate, including the hidden one and
  // exttool, for 13 slots in all. Indexes 8, 11 and 12 below rely on this order.
  EXPECT_THAT(names, ElementsAre("接待", "后台维护", "架构设计", "验收", "通用执行", "外部工具", "需求分析", "本地执行",
                                 "配图", "修改计划", "定时任务", "访客翻译", "记忆向量"));
  EXPECT_EQ(slots[0], (Slot{"接待", "每句话先到它，决定交给谁"}));
  EXPECT_EQ(slots[8], (Slot{"配图", "按画面描述生图，或给页面里还空着的配图占位补图。单一任务接待可直派", true}));
  EXPECT_EQ(slots[11], (Slot{"访客翻译", "把访客消息在中文和英文之间互译"}));
  EXPECT_EQ(slots[12], (Slot{"记忆向量", "记忆召回和经验整合算向量。没有可用的向量模型时退回字频", false, true}));
  for (size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(slots[i].Image, i == 8) << i;
  // Compared as exact text, so the order of the keys, the unescaped Chinese and the presence of
  // false flags are all fixed.
  EXPECT_EQ(toJson(slots[8]),
            R"({"name":"配图","desc":"按画面描述生图，或给页面里还空着的配图占位补图。单一任务接待可直派","image":true,"vector":false})");
}

TEST(SafeToolName, Table) {
  struct Case {
    std::string name;
    bool ok;
  };
  // The first character must be an ASCII letter or an underscore; digits, dots, colons and hyphens
  // are accepted after it, as in "a.b:c-d_9". The length limit is tested on both sides: 128
  // characters pass and 129 do not.
  for (const Case& c : std::vector<Case>{
           {"", false},
           {"1api", false},
           {"配图", false},
           {"api配", false},
           {std::string(129, 'a'), false},
           {std::string(128, 'a'), true},
           {"two words", false},
           {"_x", true},
           {"a.b:c-d_9", true},
           {"-a", false},
           {".a", false},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(safeToolName(c.name), c.ok);
  }
}

TEST_F(RegistryTest, RefusedRegistrationsLeaveTheRegistryAlone) {
  // Fills in only the two names, which is enough because each registration below is refused on its
  // names.
  auto spec = [](std::string name, std::string call) {
    Spec s;
    s.Name = std::move(name);
    s.Call = std::move(call);
    return s;
  };
  EXPECT_THAT(Register(spec("配图", "paint2")), HasMessage("Agent 名称重复：配图"));
  // The display name is new here, so the check for duplicate names passes and the one for
  // duplicate calls is reached.
  EXPECT_THAT(Register(spec("配图二", "paint")), HasMessage("Agent 函数名重复：paint"));
  EXPECT_THAT(Register(spec("坏名", "坏名")), HasMessage("Agent 函数名不合法：坏名 坏名"));
  // The call name is checked before the names.
  EXPECT_THAT(Register(spec("配图", "")), HasMessage("Agent 函数名不合法：配图 "));
  EXPECT_FALSE(Find("配图二").has_value());
  // Still the 13 slots that ModelSlots counts. A registration that went through would stay for the
  // tests after this one.
  EXPECT_EQ(ModelSlots().size(), 13u);
}

}  // namespace
}  // namespace tevako::kernel::agent
