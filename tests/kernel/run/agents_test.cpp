// The agent tree of a turn run through the agent framework against a
// scripted model: the model every agent gets and its rounds, the reception
// agent's tools and their decorators, the child agents' instructions and
// tools, the plan agent's sub-agents behind the work-list gate; and the
// small helpers taskFor, changedFrom and pickAsk.
#include "kernel/run/internal/agents.h"

#include <string>
#include <vector>

#include "core/json.h"
#include "kernel/agent/reception.h"
#include "kernel/tool/work/portrait.h"
#include "kernel/work/task.h"
#include "tree_fixture.h"

namespace tevako::kernel::run {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using tevako::testing::IsOk;

// Begins with a line break because it is appended directly to the text before it. The instruction
// tests compare it literally.
constexpr std::string_view kMemoryRule =
    "\n长期约定用 remember，用户说忘掉用 forget，纠正错误做法用 correct。记什么、不记什么以这些函数的说明为准。";
// The adjacent literals join into one sentence without a break. In an executor's instruction this
// comes before kMemoryRule.
constexpr std::string_view kTaskRule =
    "收到的 request 带 task（当前待办工单）时只做这一项，以 task 为准（含 goal/targets/inputs）；不要依赖 previous/user "
    "原话猜标识。";

// The results of tool `name` the root's events carried, in order.
std::vector<std::string> toolResults(const std::vector<agentfw::Event>& events, std::string_view name) {
  std::vector<std::string> out;
  for (const agentfw::Event& e : events) {
    // Events may carry no output, so that is tested before the role and the tool name are read.
    if (e.output && e.output->role == agentfw::Role::kTool && e.output->toolName == name) {
      out.push_back(e.output->content);
    }
  }
  return out;
}

// The last tool message a request carried.
std::string lastToolMessage(const Sent& s) {
  // Searches from the end, because a request repeats the conversation so far and may hold older
  // tool results.
  for (auto it = s.messages.rbegin(); it != s.messages.rend(); ++it) {
    if (it->role == agentfw::Role::kTool) return it->content;
  }
  return "";
}

// ---- model choice ----

TEST_F(TreeTest, EveryAgentGetsItsPickedModelOrTheDefaultAndItsRounds) {
  // With neither a default model nor a picker set, an agent gets a model that is not ready and has
  // an empty name.
  Hooks h;
  r_.Bind(h);
  EXPECT_FALSE(internal::agentModel(r_, "本地执行").Ready());
  EXPECT_EQ(internal::agentModel(r_, "本地执行").Name, "");
  EXPECT_EQ(internal::agentIters(r_, "本地执行"), 8) << "no model at all";

  h.Model = model("https://api.deepseek.com/v1", "cloud");
  // Picks a loopback model for one agent and an unready Remote for the others, which makes
  // agentModel fall back to h.Model.
  h.PickChat = [](std::string_view agent) {
    if (agent == "本地执行") return model("http://127.0.0.1:11434/v1", "qwen-local");
    return llm::Remote{};  // not ready: the default stands in
  };
  r_.Bind(h);
  EXPECT_EQ(internal::agentModel(r_, "本地执行").Name, "qwen-local");
  EXPECT_EQ(internal::agentModel(r_, "接待").Name, "cloud");
  // The picked loopback model gets 24 rounds, the cloud default 8. The limit follows the model an
  // agent really uses, not the agent's name.
  EXPECT_EQ(internal::agentIters(r_, "本地执行"), 24);
  EXPECT_EQ(internal::agentIters(r_, "接待"), 8) << "one agent's local model leaves the others alone";

  // Cleared first so that the check on Dir below proves that chatModel fills in the site
  // directory.
  r_.guard.Dir = "";
  guard::ChatModel reception = internal::chatModel(r_, "接待");
  guard::ChatModel local = internal::chatModel(r_, "本地执行");
  // Fatal is set for the reception's model but not for an executor's.
  EXPECT_TRUE(reception.Fatal);
  EXPECT_FALSE(local.Fatal);
  // The model points at the guard inside r_ instead of owning one, so r_ has to outlive it.
  EXPECT_EQ(local.Guard, &r_.guard);
  EXPECT_EQ(local.Agent, "本地执行");
  EXPECT_EQ(r_.guard.Dir, site_);
  // chatModel alone leaves these two unset. The effects of role hooks are tested further down on
  // agents built through child().
  EXPECT_FALSE(local.Narrow);
  EXPECT_FALSE(local.System);
}

// ---- the reception agent ----

TEST_F(TreeTest, TheReceptionOffersTheListedAgentsThenTheWindowToolsAndAnswersUnknownNames) {
  // Scripted answers are used up one per model request: first the call to an unknown tool, then
  // the closing text.
  script("接待", {calls("nosuch", {{"x", "1"}}), say("这个做不了，换个办法。")});
  auto root = internal::buildReceptionAgent(r_, core::Context::background());
  ASSERT_THAT(root, IsOk());
  EXPECT_EQ((*root)->name(), "reception");
  auto events = run(std::move(*root), "帮我看看网站");

  std::vector<Sent> asked = sentBy("接待");
  // Stops the test here if a request is missing, since the lines below index into asked.
  ASSERT_THAT(asked, SizeIs(2)) << "an unknown tool does not end the run";
  // The agents come first in alphabetical order, then the window tools setlang, settheme and
  // switchsite.
  EXPECT_THAT(asked[0].tools, ElementsAre("api", "architect", "check", "exec", "guide", "local", "paint", "plan",
                                          "schedule", "setlang", "settheme", "switchsite"))
      << "the external-tool agent is left out while it has nothing to run";
  EXPECT_EQ(asked[0].messages[0].content,
            agent::ReceptionInstruction(&r_.tools) + "\n" + tool::work::SiteConfigLines(&r_.tools));
  // The unknown name is answered with an ordinary tool message, so the model reads the advice in
  // its second round and can choose another way.
  EXPECT_EQ(lastToolMessage(asked[1]),
            "没有这项功能：nosuch。不要再调用它。站外网页或前台排版才用 local 的 browsecheck；本站后台数据用 api；本机其它软件或"
            "第三方平台的操作交给 exttool（若角色表里有）；跨几类的交给 plan。");
}

TEST_F(TreeTest, TheGuideAnswersTheTurnItselfAsADirectDispatch) {
  // The value peek returns while a model request is made is recorded as that request's env. This
  // shows DirectDispatch during the guide's own call, which could not be seen after the run.
  peek = [this] { return r_.tools.DirectDispatch ? "direct" : ""; };
  r_.tools.User = "我想做个网站";
  // One scripted answer is enough, because the guide's text ends the turn without a second round
  // of the reception.
  script("接待", {calls("guide", {{"request", "梳理需求"}})});
  script("需求分析", {say("请问网站主营什么？")});
  auto root = internal::buildReceptionAgent(r_, core::Context::background());
  ASSERT_THAT(root, IsOk());
  auto events = run(std::move(*root), "我想做个网站");

  EXPECT_THAT(sentBy("接待"), SizeIs(1)) << "the root's model is not asked again";
  EXPECT_THAT(toolResults(events, "guide"), ElementsAre("请问网站主营什么？")) << "no result wrapper";
  std::vector<Sent> guide = sentBy("需求分析");
  ASSERT_THAT(guide, SizeIs(1));
  EXPECT_EQ(guide[0].env, "direct");
  // The flag holds for the dispatch alone and is down again once the run is over.
  EXPECT_FALSE(r_.tools.DirectDispatch);
  // The guide receives JSON: the request argument arrives as note, next to the user's own words
  // taken from r_.tools.User.
  auto request = core::json::parse(guide[0].messages.back().content);
  ASSERT_THAT(request, IsOk());
  EXPECT_EQ((*request)["note"], "梳理需求");
  EXPECT_EQ((*request)["user"], "我想做个网站");
}

TEST_F(TreeTest, AnExecutorsAnswerReachesTheReceptionAsAChildResult) {
  script("接待", {calls("local", {{"request", "改首页标题"}}), say("首页标题改好了。")});
  script("本地执行", {say("首页标题已改成欢迎光临")});
  auto root = internal::buildReceptionAgent(r_, core::Context::background());
  ASSERT_THAT(root, IsOk());
  (void)run(std::move(*root), "把首页标题改成欢迎光临");

  std::vector<Sent> asked = sentBy("接待");
  ASSERT_THAT(asked, SizeIs(2));
  // Unlike the guide's bare text, an executor's answer comes wrapped in JSON with status, say and
  // changed.
  auto result = core::json::parse(lastToolMessage(asked[1]));
  ASSERT_THAT(result, IsOk());
  EXPECT_EQ((*result)["status"], "completed");
  EXPECT_EQ((*result)["say"], "首页标题已改成欢迎光临");
  // The executor made no tool calls, so changed is an empty array rather than a missing field.
  EXPECT_EQ((*result)["changed"], core::json::Json::array());
}

TEST_F(TreeTest, TheReviewerUnderTheReceptionLiftsThePublishLocks) {
  // The lock must exist beforehand, or the check at the end that savepage is not dropped would
  // prove nothing.
  ASSERT_TRUE(r_.guard.Hold("savepage", {}));
  script("接待", {calls("check", {{"request", "验收首页"}}), say("验收通过。")});
  // The answer states a pass for the object to publish; after it, PublishOK is set both on the
  // tools and in the session state.
  script("验收", {say("范围对，发布对象：过")});
  auto root = internal::buildReceptionAgent(r_, core::Context::background());
  ASSERT_THAT(root, IsOk());
  (void)run(std::move(*root), "验收一下");
  EXPECT_TRUE(r_.tools.PublishOK);
  EXPECT_TRUE(r_.State.Constraints.PublishOK);
  EXPECT_FALSE(r_.guard.Dropped("savepage"));
}

// ---- child agents ----

TEST_F(TreeTest, AnExecutorsInstructionDependsOnWhoseItemIsCurrent) {
  const agent::Spec local = spec("本地执行");

  liveList({item("t1", "local", "改首页标题")});
  (void)run(child("本地执行"), "做 t1");
  ASSERT_THAT(sentBy("本地执行"), SizeIs(1));
  // Compares the whole instruction, so any additional block, such as the site configuration or the
  // history summary, would fail here.
  EXPECT_EQ(sentBy("本地执行")[0].messages[0].content,
            local.Instruction + "\n" + std::string(kTaskRule) + std::string(kMemoryRule))
      << "its own item: the task line alone";

  // Forgets the first run so that index 0 below means the second one.
  sent_.clear();
  // The current item now belongs to api. The local agent is therefore working outside its own item
  // and gets the wider context.
  liveList({item("t1", "api", "发布首页")});
  // A file already read in this turn, as path and content. It has to appear in the instruction in
  // full.
  r_.tools.Held = {{"网页/a.html", "<p>a</p>"}};
  (void)run(child("本地执行"), "顺手改一下");
  const std::string other = sentBy("本地执行")[0].messages[0].content;
  // The length covers the instruction, a line break, the configuration lines and another line
  // break, so the start is compared exactly and the rest is left to the checks below.
  EXPECT_EQ(other.substr(0, local.Instruction.size() + 1 + tool::work::SiteConfigLines(&r_.tools).size() + 1),
            local.Instruction + "\n" + tool::work::SiteConfigLines(&r_.tools) + "\n");
  EXPECT_THAT(other, HasSubstr("\n历史摘要: 无\n" + std::string(kTaskRule)));
  EXPECT_THAT(other, Not(HasSubstr("# 附件文档")));
  EXPECT_THAT(other, EndsWith("\n已读 网页/a.html：\n<p>a</p>\n" + std::string(kMemoryRule)))
      << "the held reads follow the task line";
}

TEST_F(TreeTest, ThePlanAgentCommandsItsExecutorsThroughTheGate) {
  // The plan agent calls an executor without having written a work list, which is exactly what the
  // gate must refuse.
  script("修改计划", {calls("local", {{"request", "改首页"}}), say("先写清单。")});
  (void)run(child("修改计划"), "按方案改首页");

  std::vector<Sent> asked = sentBy("修改计划");
  ASSERT_THAT(asked, SizeIs(2));
  const std::vector<std::string>& tools = asked[0].tools;
  // Ten leading and three trailing names are checked. At least 13 entries keep the two ranges from
  // overlapping, and whatever stands between them is left open.
  ASSERT_THAT(tools, SizeIs(::testing::Ge(13u)));
  EXPECT_THAT(std::vector<std::string>(tools.begin(), tools.begin() + 10),
              ElementsAre("api", "exec", "local", "paint", "schedule", "check", "setworklist", "donework", "failwork",
                          "clearwork"));
  EXPECT_THAT(std::vector<std::string>(tools.end() - 3, tools.end()), ElementsAre("remember", "forget", "correct"));
  // The refusal takes the shape of a child result, with the reason and the way out in say, so the
  // plan agent can read it and go on.
  auto refused = core::json::parse(lastToolMessage(asked[1]));
  ASSERT_THAT(refused, IsOk());
  EXPECT_EQ((*refused)["say"],
            "被拒（worklist_empty）：当前没有待办清单。可以怎么做：修改计划必须先 setworklist "
            "写入当前会话的工件/chat/<work_id>/清单.md（每行「谁 | 做什么」），再按当前项派执行。不要直接调用 local");
  // The executor's model was not asked at all: the call was stopped before it reached the agent.
  EXPECT_THAT(sentBy("本地执行"), IsEmpty());
  EXPECT_THAT(asked[0].messages[0].content, HasSubstr("\n可以调用的执行 Agent（调用时用英文函数名）:\n"));
}

TEST_F(TreeTest, ToolsTheGuardDroppedVanishFromAgentsBuiltLater) {
  // The tools have to be held before child() builds the agent, because the offered list reflects
  // the guard's state at that time.
  for (std::string_view t : {"setworklist", "donework", "failwork", "clearwork", "remember"}) {
    ASSERT_TRUE(r_.guard.Hold(t, {})) << t;
  }
  (void)run(child("修改计划"), "按方案改首页");
  const std::vector<std::string> plan = sentBy("修改计划")[0].tools;
  // The remaining tools keep their order, and check is no longer followed by the four work-list
  // tools.
  EXPECT_THAT(std::vector<std::string>(plan.begin(), plan.begin() + 6),
              ElementsAre("api", "exec", "local", "paint", "schedule", "check"));
  for (std::string_view gone : {"setworklist", "donework", "failwork", "clearwork", "remember"}) {
    EXPECT_THAT(plan, Not(::testing::Contains(std::string(gone))));
  }
  EXPECT_THAT(std::vector<std::string>(plan.end() - 2, plan.end()), ElementsAre("forget", "correct"));

  ASSERT_TRUE(r_.guard.Hold("readfile", {}));
  (void)run(child("架构设计"), "出个方案");
  const std::vector<std::string> architect = sentBy("架构设计")[0].tools;
  // remember is missing here as well: the hold made above for the plan agent's run applies to the
  // architect too.
  EXPECT_THAT(architect, ElementsAre("pagetree", "readnode", "findnode", "sitemap", "forget", "correct", "askuser"))
      << "askuser is never dropped";
}

TEST_F(TreeTest, EachExecutorsModelCarriesTheHooksOfItsRole) {
  memory::Experience e;
  // The same capability is put into the item's Needs below, and the trigger repeats the item's
  // text, so this experience fits the current work.
  e.Caps = {"page-edit"};
  e.Trigger = "改首页标题";
  e.Steps = {{"", "本地执行", "replacetext", "网页/index.html"}};
  e.Result = "标题改好了";
  e.Conclusion = "ok";
  ASSERT_THAT(internal::memory(r_).KeepExperience(core::Context::background(), e), IsOk());

  work::WorkItem edit = item("t1", "local", "改首页标题");
  edit.Needs = {"page-edit"};
  liveList({edit});
  (void)run(child("本地执行"), "做 t1");
  EXPECT_THAT(sentBy("本地执行")[0].messages[0].content,
              HasSubstr("\n可参考经验（仅参考。按当前能力用，不要照搬 uuid/路径，不能绕过闸门）：\n"))
      << "the experience block comes with the model call";

  // The new item asks for a check of the title and no edit, which is what takes writefile away.
  liveList({item("t1", "local", "核对首页标题")});
  (void)run(child("本地执行"), "核对");
  // Takes the last request, because this agent already ran once in this test and sent_ was not
  // cleared.
  const std::vector<std::string> local = sentBy("本地执行").back().tools;
  EXPECT_THAT(local, ::testing::Contains("readfile"));
  EXPECT_THAT(local, Not(::testing::Contains("writefile"))) << "a read-only item is offered no writes";
  EXPECT_THAT(local, ::testing::Contains("remember"));

  liveList({item("t1", "api", "发布首页")});
  (void)run(child("后台维护"), "发布");
  const std::vector<std::string> api = sentBy("后台维护")[0].tools;
  EXPECT_THAT(api, ::testing::Contains("uploadimage"));
  // The three on top are remember, forget and correct, which do not count towards the limit of
  // fifteen.
  EXPECT_LE(api.size(), 15u + 3u) << "at most fifteen back-office tools, then the memory tools";

  liveList({item("t1", "exec", "改 网页/index.html 的标题")});
  (void)run(child("通用执行"), "做 t1");
  EXPECT_THAT(sentBy("通用执行")[0].messages[0].content, HasSubstr("# 当前能力"));

  (void)run(child("修改计划"), "继续");
  // The list still holds the single open exec item, hence 0 done, 0 failed, 1 left and 1 in total.
  EXPECT_THAT(sentBy("修改计划")[0].messages[0].content, HasSubstr("待办进度：完成 0 / 失败 0 / 剩余 1 / 共 1"));
}

// ---- helpers ----

TEST_F(TreeTest, TaskForGivesTheCurrentItemOnlyToItsExecutor) {
  work::WorkItem t1 = item("t1", "local", "改首页标题");
  t1.TargetFile = "网页/index.html";
  work::WorkList l;
  // The same work id goes into the list and the state, and the list is stored there in its encoded
  // form.
  l.WorkID = "w-1";
  l.Items = {t1};
  r_.State.WorkID = "w-1";
  r_.State.PendingWork = l.Encode();

  // Preset to a different file to show that asking for an agent without the current item leaves
  // the guard's work file alone.
  r_.guard.WorkFile = "别的.html";
  EXPECT_EQ(internal::taskFor(r_, "api"), "");
  EXPECT_EQ(r_.guard.WorkFile, "别的.html");
  const std::string task = internal::taskFor(r_, "local");
  EXPECT_EQ(task, work::TaskPayload(l, t1));
  EXPECT_THAT(task, HasSubstr(R"("id":"t1")"));
  // For the item's own executor taskFor has a side effect besides its return value: the guard's
  // work file becomes the item's target file.
  EXPECT_EQ(r_.guard.WorkFile, "网页/index.html");
}

TEST(ChangedFromTest, ThePathsSuccessfulCallsChanged) {
  // Builds a successful call; the last argument holds the paths the tool itself reported.
  auto ok = [](std::string name, guard::Args args, std::vector<std::string> paths = {}) {
    return guard::Call{"本地执行", std::move(name), std::move(args), true, std::move(paths)};
  };
  // A rename keeps the folder of path and takes the new name: 网页/a.html with b.html gives
  // 网页/b.html, and an empty name gives nothing. mkdir joins parent and name, where "." or no
  // parent means the top level. exportfile counts dest, not the source path. The failed write and
  // the read add nothing.
  std::vector<guard::Call> calls = {
      ok("renamefile", {{"path", "网页/a.html"}, {"name", "b.html"}}),
      ok("renamefile", {{"path", "a.html"}, {"name", "c.html"}}),
      ok("renamefile", {{"path", "a.html"}, {"name", ""}}),
      ok("mkdir", {{"parent", "."}, {"name", "x"}}),
      ok("mkdir", {{"parent", "物料"}, {"name", "图"}}),
      ok("mkdir", {{"name", "y"}}),
      ok("writefile", {{"path", " 网页\\d.html "}}, {"网页/d.html"}),
      guard::Call{"本地执行", "writefile", {{"path", "失败.html"}}, false, {}},
      ok("exportfile", {{"dest", "导出/表.csv"}, {"path", "src.json"}}),
      ok("replacetext", {{"path", "网页/b.html"}}),
      ok("readfile", {{"path", "读的.html"}}),
      ok("datapipe", {}, {"工件/out.json", ""}),
  };
  EXPECT_THAT(internal::changedFrom(calls), ElementsAre("网页/b.html", "c.html", "x", "物料/图", "y", "网页/d.html",
                                                        "导出/表.csv", "工件/out.json"));
}

TEST(PickAskTest, OnlyATextThatAsksIsAQuestion) {
  struct Case {
    std::string name, text;
    internal::AskPick want;
  };
  // A question is returned trimmed and with its agent. Lettered options count as asking even
  // without a question mark, but a questions section holding just a full stop does not. Where
  // nothing is asked, the agent stays empty too.
  const std::vector<Case> cases = {
      {"questions section", "改好了。\n----需要补充的问题----\n1. 标题用哪种颜色？\n",
       {"改好了。\n----需要补充的问题----\n1. 标题用哪种颜色？", "本地执行"}},
      {"options", "  请选择做法：\nA. 改标题\nB. 改副标题\n", {"请选择做法：\nA. 改标题\nB. 改副标题", "本地执行"}},
      {"empty questions section", "改好了。\n----需要补充的问题----\n。\n", {}},
      {"plain", "首页标题已改好", {}},
      {"blank", "   ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(internal::pickAsk(c.text, "本地执行"), c.want);
  }
}

}  // namespace
}  // namespace tevako::kernel::run
