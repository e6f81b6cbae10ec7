/*
 * Runs tools through InvokableRun against scripted outcomes and checks three sides of each call:
 * the text or error handed back, what the runner received, and what the Guard remembered. In the
 * fixture one Guard, one Runner and one note list are shared by the tools of a test, so the order
 * of calls matters: earlier results decide whether a later call has arguments filled in, is
 * refused, is answered from the cache or trips the circuit. Many refusals come back as successful
 * results carrying text, so a test that only checks for success has not shown that the tool ran.
 * Expected messages are mostly compared in full, which ties these tests to the exact wording.
 */
#include "kernel/guard/tool.h"

#include <deque>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/llm/agent_adapter.h"
#include "kernel/llm/trace.h"
#include "kernel/policy/reject.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tevako::kernel::guard {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using tevako::testing::ErrorIs;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// Follows the error text of an ordinary failure, as in "失败：磁盘满" plus this. Errors based on
// ErrWriteCheck and tools without a guard are reported without it.
constexpr const char* kAdvice = "。调整：按这条原因改参数、换路径或换函数后再试，不要原样重交。";

// A fake tool runner: answers each call with the next queued outcome (the
// last one repeats) and remembers the calls it got.
struct Runner {
  // Must hold at least one entry before a call reaches the runner, because front() on an empty
  // deque is undefined. Refused calls consume nothing.
  std::deque<core::Result<std::string>> outcomes;
  // Holds the arguments as the tool sees them, after missing ones are filled in but with passwords
  // unmasked. Its size is how tests tell a call that ran from one that was refused or served from
  // the cache.
  std::vector<llm::ToolCall> got;

  // The returned function keeps a pointer to this Runner, so the Runner must stay in place and
  // outlive each Tool built from it.
  auto fn() {
    return [this](const core::Context&, const llm::ToolCall& c) -> core::Result<std::string> {
      got.push_back(c);
      // Copied before the pop, since a reference to the front entry would dangle once it is
      // removed.
      core::Result<std::string> r = outcomes.front();
      if (outcomes.size() > 1) outcomes.pop_front();
      return r;
    };
  }
};

// Gives each test a fresh Guard writing into its own temporary directory, so holds, counters,
// cached results and traces do not leak from one test to the next.
class ToolTest : public ::testing::Test {
 protected:
  ToolTest() {
    g_.Dir = site_.path().string();
    g_.OnTool = [this](const ToolNote& n) { notes_.push_back(n); };
  }

  // Tools made here share g_ and runner_, so a failure of one can block another. The agent name
  // matters because a circuit can be opened for a single agent; the default is the one most tests
  // trip.
  Tool make(std::string name, std::vector<llm::ToolParam> params = {}, std::string agent = "本地执行") {
    Tool t;
    t.Spec = llm::ToolSpec{std::move(name), "描述", std::move(params)};
    t.Guard = &g_;
    t.Agent = std::move(agent);
    t.Run = runner_.fn();
    return t;
  }
  // Takes the arguments as raw JSON text, so parsing, trimming and parameter checks are exercised
  // too. Pass a context of your own only to test cancellation.
  core::Result<std::string> call(Tool& t, std::string_view args,
                                 core::Context ctx = core::Context::background()) {
    return t.InvokableRun(agentfw::ToolCallContext(ctx), args);
  }
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const ToolNote& n : notes_) out.push_back(n.Status);
    return out;
  }
  // Reads the trace back from g_.Dir on each call. A trace that cannot be read gives an empty
  // list, so the failure shows up as missing titles in the caller's expectation.
  std::vector<std::string> traceTitles() const {
    std::vector<std::string> out;
    auto t = llm::ReadTrace(g_.Dir);
    if (t.ok()) {
      for (const auto& e : *t) out.push_back(e.Title);
    }
    return out;
  }

  // Declared before g_ so that the directory exists first and is removed last, after the Guard
  // that points into it is gone.
  tevako::testing::TempDir site_;
  Guard g_;
  Runner runner_;
  std::vector<ToolNote> notes_;
};

// The third field flips meaning on the way: a spec says whether a parameter is optional, the info
// whether it is required, so false for "page" becomes true. Type names are trimmed and matched
// without case (" Bool " is boolean), "number" is declared as an integer, and the unknown "text"
// falls back to string.
TEST(ToolInfo, DescribesParameters) {
  Tool t;
  t.Spec = {"listnews", "列新闻",
            {{"page", "页", false, "number"}, {"all", "全部", true, " Bool "}, {"kw", "词", true, "text"},
             {"n", "", false, "int"}}};
  auto info = t.Info(core::Context::background());
  ASSERT_THAT(info, IsOk());
  EXPECT_EQ(*info, (agentfw::ToolInfo{"listnews",
                                      "列新闻",
                                      {{"page", "页", agentfw::ParamType::kInteger, true},
                                       {"all", "全部", agentfw::ParamType::kBoolean, false},
                                       {"kw", "词", agentfw::ParamType::kString, false},
                                       {"n", "", agentfw::ParamType::kInteger, true}}}));
}

TEST(ToolInfo, OneEntryPerParameterName) {
  // A name declared twice is one parameter (the later declaration wins, in
  // the first one's place), and a nameless one cannot be filled: either
  // would otherwise make the schema fail and the tool lose every parameter.
  Tool t;
  // Four declarations shrink to two. "path" keeps first place but takes description, optional flag
  // and int type from its second declaration.
  t.Spec = {"savedoc", "存文档", {{"path", "旧", false, ""}, {"body", "正文", true, ""}, {"path", "路径", true, "int"}, {"", "无名", false, ""}}};
  auto info = t.Info(core::Context::background());
  ASSERT_THAT(info, IsOk());
  EXPECT_EQ(info->params, (std::vector<agentfw::ParameterInfo>{{"path", "路径", agentfw::ParamType::kInteger, false},
                                                               {"body", "正文", agentfw::ParamType::kString, false}}));
  ASSERT_THAT(info->parametersSchema(), IsOk());
  // Converting back goes through the schema, which would yield no parameters at all if a duplicate
  // name had survived.
  auto specs = llm::ToolInfosToSpecs({*info});
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(specs[0].Params.size(), 2u);
}

TEST_F(ToolTest, SuccessIsRecordedNotedAndTraced) {
  int drained = 0;
  // Returns a new name on each drain, so "p1" in the first record proves which drain it came from,
  // and the counter shows that the failed call drained as well.
  g_.TakePaths = [&] { return std::vector<std::string>{"p" + std::to_string(++drained)}; };
  std::vector<std::string> recorded;
  // The at() lookup would throw if the password key were removed instead of masked, so this also
  // checks that the key stays.
  g_.OnRecord = [&](std::string_view n, const Args& a, bool ok) {
    recorded.push_back(std::string(n) + (ok ? " ok " : " failed ") + a.at("password"));
  };
  // Order matters: the first call succeeds, the second fails.
  runner_.outcomes = {std::string("已写入 a.html\n第二行"), core::Error("磁盘满")};
  Tool t = make("writefile", {{"path", "", false, ""}, {"content", "", false, ""}, {"password", "", true, ""}});

  auto r = call(t, R"({"path":"a.html","content":"<p>","password":"hunter2"})");
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(*r, "已写入 a.html\n第二行");
  ASSERT_EQ(runner_.got.size(), 1u);
  // The runner gets the real password; only the copies kept in Calls and passed to OnRecord are
  // masked.
  EXPECT_EQ(runner_.got[0], (llm::ToolCall{"", "writefile", {{"content", "<p>"}, {"password", "hunter2"}, {"path", "a.html"}}}));
  (void)call(t, R"({"path":"b.html","content":"x","password":"hunter2"})");

  ASSERT_EQ(g_.Calls.size(), 2u);
  EXPECT_EQ(g_.Calls[0], (Call{"本地执行", "writefile", {{"content", "<p>"}, {"password", "******"}, {"path", "a.html"}}, true, {"p1"}}));
  EXPECT_FALSE(g_.Calls[1].OK);
  EXPECT_THAT(g_.Calls[1].Paths, IsEmpty()) << "a failed call's paths are drained and dropped";
  EXPECT_EQ(drained, 2);
  EXPECT_THAT(recorded, ElementsAre("writefile ok ******", "writefile failed ******"));
  EXPECT_EQ(g_.LastErr, "磁盘满");
  EXPECT_THAT(statuses(), ElementsAre("running", "done", "running", "failed"));
  // A line keeps only the first line of a result, so "第二行" is cut off.
  EXPECT_THAT(g_.Lines, ElementsAre("writefile：已写入 a.html", std::string("writefile：失败：磁盘满") + kAdvice));
  EXPECT_THAT(traceTitles(), ElementsAre("工具返回 writefile", "工具返回 writefile"));
}

TEST_F(ToolTest, TheStepRecordNeverSeesBrowseCredentials) {
  // The kernel builds the turn's step log (and the experiences made from
  // it) from what OnRecord gets.
  std::vector<Args> recorded;
  g_.OnRecord = [&](std::string_view, const Args& a, bool) { recorded.push_back(a); };
  runner_.outcomes = {std::string("截图已保存")};
  Tool t = make("browsecheck", {{"path", "", true, ""}, {"credentials", "", true, ""}});
  ASSERT_THAT(call(t, R"({"path":"网页/a.html","credentials":"admin:hunter2"})"), IsOk());
  ASSERT_EQ(recorded.size(), 1u);
  // Only the part after the colon is masked; the user name stays readable in the record.
  EXPECT_EQ(recorded[0], (Args{{"credentials", "admin:******"}, {"path", "网页/a.html"}}));
  EXPECT_EQ(runner_.got[0].Args.at("credentials"), "admin:hunter2") << "the tool itself gets them";
}

TEST_F(ToolTest, OpenCircuitSkipsTheRestOfTheBatch) {
  Tool mine = make("readfile", {}, "本地执行");
  Tool theirs = make("readfile", {}, "后台维护");
  runner_.outcomes = {std::string("ok")};
  // Opens the circuit for one agent only, so the same tool under another agent name still runs
  // below.
  g_.TripCircuitFor("本地执行");
  auto r = call(mine, "{}");
  EXPECT_THAT(r, ErrorIs(ErrCircuitOpen));
  EXPECT_THAT(r, HasMessage("重复查询已熔断: 已熔断，本批其余调用已跳过"));
  // A skipped call leaves no record and sends no note, unlike a call refused for its parameters,
  // which is recorded as failed.
  EXPECT_THAT(g_.Calls, IsEmpty());
  EXPECT_THAT(notes_, IsEmpty());
  EXPECT_THAT(call(theirs, "{}"), IsOk());
  // Without an agent name the circuit blocks the other agent too.
  g_.TripCircuit();
  EXPECT_THAT(call(theirs, "{}"), ErrorIs(ErrCircuitOpen));
  EXPECT_EQ(runner_.got.size(), 1u);
}

TEST_F(ToolTest, WritefileFindsItsPath) {
  std::vector<llm::ToolParam> params = {{"path", "", false, ""}, {"content", "", false, ""}};
  Tool w = make("writefile", params);
  runner_.outcomes = {std::string("已写入")};

  // The work file is used when the call gives no path, and its surrounding blanks are trimmed
  // before the runner sees it.
  g_.WorkFile = " 网页/index.html ";
  ASSERT_THAT(call(w, R"({"content":"x"})"), IsOk());
  EXPECT_EQ(runner_.got.back().Args.at("path"), "网页/index.html");

  g_.WorkFile.clear();
  // Set up so that just one path qualifies. The b.html read failed, listpages does not count as
  // reading a page, and " a.html" equals "a.html" once trimmed, so it adds no second candidate.
  g_.Calls = {Call{"a", "readfile", {{"path", "a.html"}}, true, {}},
              Call{"a", "readfile", {{"path", "b.html"}}, false, {}},
              Call{"a", "listpages", {{"path", "c.html"}}, true, {}},
              Call{"a", "grep", {{"path", " a.html"}}, true, {}}};
  // A blank path counts as missing and is replaced like an absent one.
  ASSERT_THAT(call(w, R"({"path":" ","content":"x"})"), IsOk());
  EXPECT_EQ(runner_.got.back().Args.at("path"), "a.html");

  // A second page read successfully makes the choice ambiguous. The tool then refuses instead of
  // taking the latest, since a wrong guess would overwrite another page.
  g_.Calls.push_back(Call{"a", "readnode", {{"path", "d.html"}}, true, {}});
  auto r = call(w, R"({"content":"x"})");
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(*r, "校验未过：writefile 缺少必填参数 [path]。调整：path 必须单独成键写在 content 前面，"
                "长正文会把排在后面的 path 截掉。补上 [path] 后再调用 writefile。");
  EXPECT_EQ(runner_.got.size(), 2u);
}

TEST_F(ToolTest, ReplacenodeTakesPathAndIdFromRecentReads) {
  std::vector<llm::ToolParam> params = {{"path", "", false, ""}, {"id", "", false, ""}, {"html", "", false, ""}};
  Tool t = make("replacenode", params);
  runner_.outcomes = {std::string("已替换")};

  // The successful readnode supplies path and id together, giving a.html and 7. The older pagetree
  // loses to it, and the later readnode of x.html is ignored because it failed.
  g_.Calls = {Call{"a", "pagetree", {{"path", "old.html"}}, true, {}},
              Call{"a", "readnode", {{"path", "a.html"}, {"id", "7"}}, true, {}},
              Call{"a", "readnode", {{"path", "x.html"}, {"id", "9"}}, false, {}}};
  ASSERT_THAT(call(t, R"({"html":"<p>"})"), IsOk());
  EXPECT_EQ(runner_.got.back().Args, (Args{{"html", "<p>"}, {"id", "7"}, {"path", "a.html"}}));

  // A write since the read may have shifted node numbers: the id is not taken.
  g_.Calls.push_back(Call{"a", "replacetext", {{"path", "a.html"}}, true, {}});
  auto r = call(t, R"({"html":"<p>"})");
  EXPECT_THAT(*r, StartsWith("校验未过：replacenode 缺少必填参数 [id]。调整：大段 style"));
  // The path is still filled in although the id is not, and the refused call is recorded with that
  // path.
  EXPECT_EQ(g_.Calls.back().Args, (Args{{"html", "<p>"}, {"path", "a.html"}}));

  // A pagetree read is enough to supply the path when the caller gives the id itself.
  g_.Calls = {Call{"a", "pagetree", {{"path", "p.html"}}, true, {}}};
  ASSERT_THAT(call(t, R"({"html":"<p>","id":"3"})"), IsOk());
  EXPECT_EQ(runner_.got.back().Args.at("path"), "p.html");
}

// Missing parameters are listed in the order of the spec, and a blank " " title counts as missing.
// Values are trimmed before the type test, so " -12 " is an integer. 9223372036854775808 is one
// above the largest signed 64-bit value and is refused, while "1.5" fails as an integer but passes
// as a number.
TEST_F(ToolTest, ParameterChecks) {
  std::vector<llm::ToolParam> params = {{"path", "", true, ""},
                                        {"n", "", true, "int"},
                                        {"x", "", true, "number"},
                                        {"on", "", true, "boolean"},
                                        {"title", "", false, ""},
                                        {"body", "", false, ""}};
  Tool t = make("savedoc", params);
  runner_.outcomes = {std::string("ok")};
  struct Row {
    const char* name;
    std::string args;
    std::string want;  // "" means the tool ran
  } rows[] = {
      {"missing in spec order", R"({"title":" "})",
       "校验未过：savedoc 缺少必填参数 [title, body]。调整：把缺少的参数单独成键写在长正文前面再调用 savedoc，不要原样重交。"},
      {"integer", R"({"title":"t","body":"b","n":"1.5"})",
       "校验未过：[n] 填了「1.5」，必须是整数。调整：把 n 改成整数，例如 1，再调用 savedoc"},
      {"integer beyond 64 bits", R"({"title":"t","body":"b","n":"9223372036854775808"})",
       "校验未过：[n] 填了「9223372036854775808」，必须是整数。调整：把 n 改成整数，例如 1，再调用 savedoc"},
      {"signed integer", R"({"title":"t","body":"b","n":" -12 "})", ""},
      {"plus sign", R"({"title":"t","body":"b","n":"+3","x":"+2.5"})", ""},
      {"two signs", R"({"title":"t","body":"b","n":"+-3"})",
       "校验未过：[n] 填了「+-3」，必须是整数。调整：把 n 改成整数，例如 1，再调用 savedoc"},
      {"number with a fraction", R"({"title":"t","body":"b","x":"1.5"})", ""},
      {"number", R"({"title":"t","body":"b","x":"1.5kg"})",
       "校验未过：[x] 填了「1.5kg」，必须是数字。调整：把 x 改成数字再调用 savedoc"},
      {"boolean words", R"({"title":"t","body":"b","on":"是"})", ""},
      {"boolean case", R"({"title":"t","body":"b","on":"TRUE"})", ""},
      {"boolean Y", R"({"title":"t","body":"b","on":"Y"})",
       "校验未过：[on] 填了「Y」，必须是布尔值。调整：把 on 改成 true 或 false 再调用 savedoc"},
      {"blank typed value is not tested", R"({"title":"t","body":"b","n":" "})", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The runner is shared by all rows, so each row compares against the count before its own
    // call.
    size_t ran = runner_.got.size();
    auto got = call(t, r.args);
    ASSERT_THAT(got, IsOk());
    if (r.want.empty()) {
      EXPECT_EQ(*got, "ok");
      EXPECT_EQ(runner_.got.size(), ran + 1);
    } else {
      EXPECT_EQ(*got, r.want);
      EXPECT_EQ(runner_.got.size(), ran);
      // A refusal is also stored as the last error and recorded as a failed call, even though the
      // caller receives it as a successful result.
      EXPECT_EQ(g_.LastErr, r.want);
      EXPECT_FALSE(g_.Calls.back().OK);
    }
  }
  EXPECT_THAT(traceTitles(), ::testing::Contains("工具参数校验失败 savedoc"));

  Tool bare = make("savedoc", params);
  // Parameter checks do not depend on a guard: the same refusal text comes back without one.
  bare.Guard = nullptr;
  EXPECT_EQ(*call(bare, "{}"),
            "校验未过：savedoc 缺少必填参数 [title, body]。调整：把缺少的参数单独成键写在长正文前面再调用 savedoc，不要原样重交。");
}

// The hold is keyed by tool and target. The first failure is reported plainly, the second still
// runs but adds the hold notice, and the third is refused without running.
TEST_F(ToolTest, SameFailureOnOneTargetHoldsThatTarget) {
  Tool t = make("replacetext", {{"path", "", false, ""}});
  runner_.outcomes = {core::Error("没找到原文")};
  std::string first = std::string("失败：没找到原文") + kAdvice;
  EXPECT_EQ(*call(t, R"({"path":"a.html"})"), first);
  std::string second = *call(t, R"({"path":"a.html"})");
  EXPECT_EQ(second, first + "。被拒（tool_hold）：同一错误已经出现过，本轮不要再对「a.html」调用 replacetext。"
                            "可以怎么做：换函数、换路径或改参数后再试；不要对这一对象原样重交，其它对象照常处理");
  size_t ran = runner_.got.size();
  EXPECT_EQ(*call(t, R"({"path":"a.html"})"),
            "被拒（tool_hold）：同一错误已经出现过，本轮不要再对「a.html」调用 replacetext。"
            "可以怎么做：换函数、换路径或改参数后再试；不要对这一对象原样重交，其它对象照常处理");
  EXPECT_EQ(runner_.got.size(), ran) << "a held target is refused before it runs";

  // Replacing the queue while the tool is held is what makes the next call on another target
  // succeed.
  runner_.outcomes = {std::string("已替换")};
  EXPECT_EQ(*call(t, R"({"path":"b.html"})"), "已替换") << "other targets still run, and lift the hold";
  runner_.outcomes = {std::string("已替换 a")};
  // The count in the reminder is 2, not 3: the call refused under the hold never ran and was not
  // added to it.
  EXPECT_EQ(*call(t, R"({"path":"a.html"})"),
            "提醒：对「a.html」调用 replacetext 已连续 2 次报同一个错误，再错将交回上一层。\n已替换 a")
      << "the hold is lifted; the breaker still remembers the two failures";
}

// With no parameters there is no target to hold, so the second identical failure drops the whole
// tool and opens the circuit for the calling agent. That call returns an error, not a text result.
TEST_F(ToolTest, SameFailureWithoutTargetDropsTheToolAndTrips) {
  Tool t = make("publishall");
  runner_.outcomes = {core::Error("服务器忙")};
  (void)call(t, "{}");
  auto r = call(t, "{}");
  std::string text = std::string("失败：服务器忙") + kAdvice + "。同一错误已经出现过，本轮不再调用 publishall";
  EXPECT_THAT(r, ErrorIs(ErrCircuitOpen));
  EXPECT_THAT(r, HasMessage("重复查询已熔断: " + text));
  // The error carries a CircuitResult whose text is the structured form that CircuitFail builds
  // from the same message.
  const CircuitResult* result = r.error().as<CircuitResult>();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->text, g_.CircuitFail(text));
  EXPECT_THAT(result->text, HasSubstr(R"("circuit":"same_error")"));
  EXPECT_TRUE(g_.CircuitBlocks("本地执行"));
  EXPECT_FALSE(g_.CircuitBlocks("接待"));
  // Dropped tools are taken out of the list of specs, while others pass through unchanged.
  EXPECT_THAT(g_.FilterDropped({{"publishall", "", {}}, {"readfile", "", {}}}),
              ElementsAre(llm::ToolSpec{"readfile", "", {}}));

  // Clearing the circuit does not lift the hold on the tool, so the next call is still refused,
  // now as ordinary text instead of an error.
  g_.ClearCircuit();
  size_t ran = runner_.got.size();
  EXPECT_EQ(*call(t, "{}"), "被拒（tool_hold）：同一错误已经出现过，本轮不要再调用 publishall。可以怎么做：交回上一层说明原因，不要重试");
  EXPECT_EQ(runner_.got.size(), ran);
}

// This tool's second identical failure comes back as text with the hold notice and leaves the
// circuit closed, so the agent can go on with other tools. It is still filtered from the specs.
TEST_F(ToolTest, ExemptToolIsDroppedWithoutATrip) {
  Tool t = make("failwork");
  runner_.outcomes = {core::Error("没有当前项")};
  (void)call(t, "{}");
  auto r = call(t, "{}");
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(*r, std::string("失败：没有当前项") + kAdvice +
                    "。被拒（tool_hold）：同一错误已经出现过，本轮不要再调用 failwork。可以怎么做：交回上一层说明原因，不要重试");
  EXPECT_FALSE(g_.CircuitOpen);
  EXPECT_THAT(g_.FilterDropped({{"failwork", "", {}}}), IsEmpty());
}

TEST_F(ToolTest, RefusalsThatNeverHold) {
  Tool pub = make("savepage", {{"uuid", "", false, ""}});
  // Rejections under this rule do not count as repeated failures: three identical ones in a row
  // get the same plain text and all reach the runner.
  runner_.outcomes = {policy::Reject("publish_review", "等待审核", "")};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(*call(pub, R"({"uuid":"u1"})"),
              std::string("失败：被拒（publish_review）：等待审核") + kAdvice);
  }

  Tool list = make("setworklist");
  runner_.outcomes = {policy::Reject("worklist_shape", "缺少目标", "")};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(*call(list, "{}"), std::string("失败：被拒（worklist_shape）：缺少目标") + kAdvice);
  }
  EXPECT_EQ(runner_.got.size(), 6u);

  Tool check = make("writefile", {{"path", "", false, ""}});
  // A write check error is passed on as it stands, with neither the "失败：" prefix nor the usual
  // advice.
  runner_.outcomes = {core::Error(ErrWriteCheck, "写后校验未过（a.html）：链接不存在 b.html。调整：先写 b.html")};
  EXPECT_EQ(*call(check, R"({"path":"a.html"})"), "写后校验未过（a.html）：链接不存在 b.html。调整：先写 b.html");
  // Differs from the previous error only in its heading. The listed item is the same, so already
  // the first of these two calls gets the notice about repeated check items.
  runner_.outcomes = {core::Error(ErrWriteCheck, "写后校验未过（a.html 第二次）：链接不存在 b.html。调整：先写 b.html")};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(*call(check, R"({"path":"a.html"})"),
              "写后校验未过（a.html 第二次）：链接不存在 b.html。调整：先写 b.html"
              "\n刚才已经报过同样的校验条目。不要原样重交这一页：先写出列出的期望路径，或改掉本页链接后再写。");
  }
  // Three calls for each of the three tools, 3 + 3 + 3.
  EXPECT_EQ(runner_.got.size(), 9u) << "none of these was held";
}

TEST_F(ToolTest, RepeatedReadsComeFromTheCache) {
  Tool t = make("readfile", {{"path", "", false, ""}});
  runner_.outcomes = {std::string("正文")};
  EXPECT_EQ(*call(t, R"({"path":"a.md"})"), "正文");
  // The extra blank is trimmed before calls are compared, so this counts as the same call and is
  // answered without running.
  auto r = call(t, R"({"path":" a.md"})");
  EXPECT_EQ(*r, "（与上次相同的调用，期间没有写入，结果未变化，以下是上次的结果；不要再原样重复）\n正文");
  EXPECT_EQ(runner_.got.size(), 1u);
  EXPECT_TRUE(g_.Calls.back().OK);
  EXPECT_EQ(g_.Lines.back(), "readfile：复用上次结果");
  // The third identical call is reminded before it is served.
  EXPECT_EQ(*call(t, R"({"path":"a.md"})"),
            "提醒：同样的 readfile 调用已经连续 2 次拿到同样的结果，数据已经取到，请用已有结果往下写（变换或落盘），不要再拉。\n"
            "（与上次相同的调用，期间没有写入，结果未变化，以下是上次的结果；不要再原样重复）\n正文");
  // Four titles for three calls, because the third call leaves a reminder entry before its reuse
  // entry.
  EXPECT_THAT(traceTitles(), ElementsAre("工具返回 readfile", "工具复用 readfile", "工具熔断提醒 readfile",
                                         "工具复用 readfile"));
  // The fourth identical call opens the circuit. The reason is "fetch_done" and not "same_error",
  // since the data was obtained and nothing failed.
  auto trip = call(t, R"({"path":"a.md"})");
  EXPECT_THAT(trip, ErrorIs(ErrCircuitOpen));
  EXPECT_THAT(trip.error().as<CircuitResult>()->text, HasSubstr(R"("circuit":"fetch_done")"));
  EXPECT_TRUE(g_.CircuitBlocks("本地执行"));
  EXPECT_THAT(g_.Lines.back(), StartsWith("readfile：取数已完成："));
}

// An empty result stays empty on the third identical call; no reminder is put in front of it.
TEST_F(ToolTest, ReminderOnlyOnNonEmptyResults) {
  Tool t = make("replacetext", {{"path", "", false, ""}});
  runner_.outcomes = {std::string("")};
  for (int i = 0; i < 2; ++i) (void)call(t, R"({"path":"a"})");
  EXPECT_EQ(*call(t, R"({"path":"a"})"), "");
}

TEST_F(ToolTest, LoginAndCancellationStopTheTurn) {
  Tool t = make("listnews");
  // The wrapping text must not hide the cause: the error is still recognised as ErrNeedLogin and
  // returned as an error, not turned into failure text.
  runner_.outcomes = {core::Error(ErrNeedLogin).wrap("调用 listnews：")};
  auto r = call(t, "{}");
  EXPECT_THAT(r, ErrorIs(ErrNeedLogin));
  ASSERT_TRUE(g_.Stopped());
  EXPECT_THAT(*g_.Stopped(), ErrorIs(ErrNeedLogin));
  EXPECT_THAT(statuses(), ElementsAre("running", "failed"));

  // A separate guard is needed because g_ is already stopped by the login error.
  Guard fresh;
  Tool c = make("listnews");
  c.Guard = &fresh;
  core::Context ctx = core::Context::background().withCancel();
  // Cancels during the run and still returns a value, to show that a result arriving after
  // cancellation is discarded and the call recorded as failed.
  c.Run = [&](const core::Context&, const llm::ToolCall&) -> core::Result<std::string> {
    ctx.cancel();
    return std::string("半截");
  };
  std::vector<std::string> seen;
  fresh.OnTool = [&](const ToolNote& n) { seen.push_back(n.Status); };
  auto cancelled = call(c, "{}", ctx);
  EXPECT_THAT(cancelled, ErrorIs(core::kCanceled));
  EXPECT_THAT(*fresh.Stopped(), ErrorIs(core::kCanceled));
  EXPECT_THAT(seen, ElementsAre("running")) << "no end note after a cancellation";
  EXPECT_FALSE(fresh.Calls.back().OK);
  EXPECT_EQ(fresh.LastErr, "context canceled");
}

TEST_F(ToolTest, ClearPublishLocksLiftsOnlyPublishing) {
  Tool save = make("savepage");
  Tool other = make("deletedoc");
  runner_.outcomes = {core::Error("冲突")};
  for (int i = 0; i < 2; ++i) (void)call(save, "{}");
  // Both tools run as the same agent, so without this the circuit opened by savepage would block
  // deletedoc before it could fail twice.
  g_.ClearCircuit();
  for (int i = 0; i < 2; ++i) (void)call(other, "{}");
  g_.ClearCircuit();
  g_.ClearPublishLocks();
  EXPECT_THAT(g_.FilterDropped({{"savepage", "", {}}, {"deletedoc", "", {}}}),
              ElementsAre(llm::ToolSpec{"savepage", "", {}}));
  size_t ran = runner_.got.size();
  (void)call(save, "{}");
  // The runner still fails here, so a closed circuit afterwards proves that this counts as a first
  // failure and not a third.
  EXPECT_EQ(runner_.got.size(), ran + 1) << "savepage runs again and its failure count starts over";
  EXPECT_FALSE(g_.CircuitOpen);
  (void)call(other, "{}");
  // The count has not moved since the savepage call, so deletedoc is still refused.
  EXPECT_EQ(runner_.got.size(), ran + 1);
}

// Without a guard the runner's error is returned as it is, with no prefix, no advice and no notes.
TEST_F(ToolTest, WithoutAGuardTheToolJustRuns) {
  Tool t = make("readfile");
  t.Guard = nullptr;
  runner_.outcomes = {core::Error("坏了")};
  EXPECT_THAT(call(t, "{}"), HasMessage("坏了"));
  EXPECT_THAT(notes_, IsEmpty());
}

}  // namespace
}  // namespace tevako::kernel::guard
