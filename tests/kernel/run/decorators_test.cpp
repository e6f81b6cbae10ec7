// The decorators of a child agent tool, each around a scripted inner tool:
// the carry of the dispatch, the work-list gate, the browse hand-off, the
// result wrap with its capability requests and failure routing, and the
// review gate.
#include "kernel/run/internal/decorators.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "fake_cms.h"
#include "kernel/agent/init.h"
#include "kernel/tool/api_catalog.h"
#include "kernel/guard/errors.h"
#include "kernel/guard/tool.h"
#include "kernel/policy/reject.h"
#include "kernel/run/internal/turn.h"
#include "kernel/work/workspace.h"
#include "runner_fixture.h"

namespace tevako::kernel::run {
namespace {

using internal::browseHandoffTool;
using internal::carryHandoffTool;
using internal::resultWrap;
using internal::reviewGate;
using internal::worklistGate;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using tevako::testing::ErrorIs;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// The child agent stand-in: runs `body` with the arguments it receives.
struct FakeChild : agentfw::InvokableTool {
  // The default body succeeds, so tests that only look at the arguments passed down can leave the
  // body out.
  std::function<core::Result<std::string>(std::string_view)> body = [](std::string_view) {
    return core::Result<std::string>(std::string("好的"));
  };
  // Not owned: it points at a vector that must outlive the child. While it is null, calls are not
  // recorded.
  std::vector<std::string>* got = nullptr;

  core::Result<agentfw::ToolInfo> Info(const core::Context&) override {
    return agentfw::ToolInfo{"local", "本地执行：改文件", {}};
  }
  core::Result<std::string> InvokableRun(const agentfw::ToolCallContext&, std::string_view args) override {
    // Recorded before the body runs, so a call whose body returns an error still leaves its
    // arguments behind. The first carry test counts on that.
    if (got) got->emplace_back(args);
    return body(args);
  }
};

// Builds decorators around scripted children on top of a turn that has already begun. Every child
// from `child()` writes into the one `got_`, and `env_` points into the runner, so a test can set
// state before a call and read what the decorator left in it afterwards.
class DecoratorTest : public RunnerTest {
 protected:
  static void SetUpTestSuite() { agent::Init(); }
  void SetUp() override {
    RunnerTest::SetUp();
    // The turn begins before a test writes its own values, so whatever a test sets on the tools,
    // the guard or the state is in place when the decorator is called.
    internal::beginTurn(r_, core::Context::background());
    env_ = &r_.tools;
  }

  // A null body keeps the child's default success. All children of a test share `got_`, so with
  // several of them the latest arguments are in `got_.back()`, and an empty `got_` proves that
  // none of them ran.
  std::unique_ptr<FakeChild> child(std::function<core::Result<std::string>(std::string_view)> body = nullptr) {
    auto c = std::make_unique<FakeChild>();
    if (body) c->body = std::move(body);
    c->got = &got_;
    return c;
  }
  // Returns the decorator's raw result. Tests that dereference it directly expect an ok result
  // even for a refusal, because the work-list gate answers a refusal as text and not as an error.
  static core::Result<std::string> call(agentfw::InvokableTool& t, std::string_view args) {
    return t.InvokableRun(agentfw::ToolCallContext(core::Context::background()), args);
  }

  // Saves the list to the site folder and points the state at its id, leaving `PendingWork` as it
  // was. The assertion only leaves this helper when saving fails; the calling test goes on.
  void liveList(std::vector<work::WorkItem> items) {
    r_.State.WorkID = "w-1";
    work::WorkList l;
    l.WorkID = "w-1";
    l.Items = std::move(items);
    ASSERT_THAT(work::SaveScoped(site_, l), IsOk());
  }
  static work::WorkItem item(std::string id, std::string who, std::string what, std::string status = "pending") {
    work::WorkItem it;
    it.ID = std::move(id);
    it.Who = std::move(who);
    it.What = std::move(what);
    it.Status = std::move(status);
    return it;
  }
  // A live list kept only in the state (the work file does not keep every
  // field, such as an item's target file).
  void stateList(std::vector<work::WorkItem> items) {
    // The id is set as in `liveList`, but nothing is written to the site folder, so the encoded
    // text in `PendingWork` is what supplies the items.
    r_.State.WorkID = "w-1";
    work::WorkList l;
    l.WorkID = "w-1";
    l.Items = std::move(items);
    r_.State.PendingWork = l.Encode();
  }
  // The empty last argument keeps the state's copy out of the answer, so a change seen here must
  // have reached the work file.
  work::WorkList onDisk() const { return work::LiveScoped(site_, "w-1", ""); }

  // Turns a failed call into recorded expectation failures and a default `Json`, and never
  // dereferences an error result.
  static core::json::Json parsed(const core::Result<std::string>& r) {
    EXPECT_THAT(r, IsOk());
    auto j = core::json::parse(r.ok() ? *r : "");
    EXPECT_THAT(j, IsOk());
    return j.ok() ? *j : core::json::Json();
  }

  tool::Env* env_ = nullptr;
  std::vector<std::string> got_;
};

// ---- carry ----

TEST_F(DecoratorTest, ADirectDispatchCarriesTheTurnAndHoldsTheMarkOnlyWhileTheChildRuns) {
  // The three texts differ on purpose: the request must carry this turn's user text and the
  // previous reply. A mix-up with `LastUser` would show in the comparisons below.
  env_->User = "把首页标题改成欢迎";
  r_.State.LastUser = "上一句";
  r_.State.LastReply = "上一轮的回答";
  bool during = false;
  // The mark has to be sampled inside the child, since it is false again by the time the call
  // returns. The child returns an error so that giving the mark back is also tested on the failure
  // path.
  carryHandoffTool carry(child([&](std::string_view) {
                           during = env_->DirectDispatch;
                           return core::Result<std::string>(core::Error("子任务失败"));
                         }),
                         env_, &r_.State, &r_.guard, "local", false);
  EXPECT_THAT(call(carry, R"({"request":"改标题"})"), HasMessage("子任务失败"));
  EXPECT_TRUE(during);
  EXPECT_FALSE(env_->DirectDispatch) << "given back after a failed call";

  ASSERT_THAT(got_, ::testing::SizeIs(1));
  auto args = core::json::parse(got_[0]);
  ASSERT_THAT(args, IsOk());
  // The request is JSON inside a JSON string, hence the second parse. The plain text "改标题" that
  // went in comes out as the `note` field of the inner object.
  auto request = core::json::parse((*args)["request"].get<std::string>());
  ASSERT_THAT(request, IsOk());
  EXPECT_EQ((*request)["note"], "改标题");
  EXPECT_EQ((*request)["user"], "把首页标题改成欢迎");
  EXPECT_EQ((*request)["previous"], "上一轮的回答");
  EXPECT_FALSE(request->contains("task")) << "no task outside the plan agent";
}

TEST_F(DecoratorTest, NestedDirectDispatchesGiveTheMarkBackInnermostFirst) {
  env_->DirectDispatch = false;
  std::vector<bool> seen;
  auto inner = std::make_unique<carryHandoffTool>(child([&](std::string_view) {
                                                    seen.push_back(env_->DirectDispatch);
                                                    return core::Result<std::string>(std::string("内层"));
                                                  }),
                                                  env_, &r_.State, &r_.guard, "local", false);
  // `inner` keeps the ownership until the test ends; the outer body only borrows the decorator
  // through this pointer.
  auto* innerRaw = inner.get();
  FakeChild outerBody;
  outerBody.body = [&](std::string_view) {
    seen.push_back(env_->DirectDispatch);
    EXPECT_THAT(call(*innerRaw, R"({"request":"x"})"), IsOk());
    // This third sample is the one that matters. If the inner call simply cleared the mark instead
    // of restoring the value it found, `seen` would end in false while the outer child is still
    // running.
    seen.push_back(env_->DirectDispatch);
    return core::Result<std::string>(std::string("外层"));
  };
  carryHandoffTool outer(std::make_unique<FakeChild>(outerBody), env_, &r_.State, &r_.guard, "api", false);
  EXPECT_THAT(call(outer, R"({"request":"y"})"), IsOk());
  EXPECT_THAT(seen, ElementsAre(true, true, true));
  EXPECT_FALSE(env_->DirectDispatch);

  // The plan agent itself is no direct dispatch, nor is any child under it.
  bool during = true;
  // `during` starts out true, so a child that never ran would fail the check just as a set mark
  // would.
  carryHandoffTool plan(child([&](std::string_view) {
                          during = env_->DirectDispatch;
                          return core::Result<std::string>(std::string("ok"));
                        }),
                        env_, &r_.State, &r_.guard, "plan", false);
  EXPECT_THAT(call(plan, R"({"request":"z"})"), IsOk());
  EXPECT_FALSE(during);
}

TEST_F(DecoratorTest, UnderThePlanAgentTheCurrentItemTravelsAsTheTask) {
  work::WorkItem t1 = item("t1", "local", "改首页标题");
  t1.TargetFile = "网页/index.html";
  // The first open item is the current one. The second belongs to another executor, which the
  // later half of the test needs.
  stateList({t1, item("t2", "api", "发布首页")});

  // The last constructor argument is true here: the call is made under the plan agent. The tests
  // above pass false and get no task.
  carryHandoffTool local(child(), env_, &r_.State, &r_.guard, "local", true);
  ASSERT_THAT(call(local, R"({"request":"做 t1"})"), IsOk());
  EXPECT_EQ(r_.guard.WorkFile, "网页/index.html");
  auto request = core::json::parse((*core::json::parse(got_.back()))["request"].get<std::string>());
  ASSERT_THAT(request, IsOk());
  ASSERT_TRUE(request->contains("task"));
  EXPECT_EQ((*request)["task"]["id"], "t1");
  EXPECT_EQ((*request)["task"]["what"], "改首页标题");

  // Another executor's call carries no task and leaves the work file.
  r_.guard.WorkFile = "";
  // The current item is still t1, which belongs to local. Although t2 is an api item, it is not
  // its turn, so this call must get neither a task nor a work file. `WorkFile` was emptied first
  // so that a wrong write would be visible.
  carryHandoffTool api(child(), env_, &r_.State, &r_.guard, "api", true);
  ASSERT_THAT(call(api, R"({"request":"发布"})"), IsOk());
  EXPECT_EQ(r_.guard.WorkFile, "");
  request = core::json::parse((*core::json::parse(got_.back()))["request"].get<std::string>());
  ASSERT_THAT(request, IsOk());
  EXPECT_FALSE(request->contains("task"));
}

// ---- work-list gate ----

TEST_F(DecoratorTest, TheGateRefusesCallsThatDoNotFitTheList) {
  // One gate serves all the rows. It holds a pointer to the state, so each call sees the list that
  // the row has just put there.
  worklistGate gate(child(), &r_.State, env_, "local", &r_.guard);
  struct Case {
    std::string name;
    std::vector<work::WorkItem> items;
    std::string rule;
    std::string text;
  };
  // Each row names a reason for refusal and the whole text the calling agent gets: no list at all,
  // a list with nothing left to dispatch, and a current item that belongs to someone else. The
  // texts tell the agent what to do next, so they are compared in full.
  const std::vector<Case> cases = {
      {"no list", {}, "worklist_empty",
       "被拒（worklist_empty）：当前没有待办清单。可以怎么做：修改计划必须先 setworklist "
       "写入当前会话的工件/chat/<work_id>/清单.md（每行「谁 | 做什么」），再按当前项派执行。不要直接调用 local"},
      {"all done", {item("t1", "local", "改标题", "done")}, "worklist_idle",
       "被拒（worklist_idle）：当前清单没有可派项。可以怎么做：已写入的清单里待办都已完成、失败或被前置挡住，不要再调用 "
       "local。要接着做：setworklist 写出未完成项；同一编号若改了「谁」或「做什么」，程序会当成新任务重开，不要只把已完成"
       "的 t1 再交一遍。"},
      {"another executor", {item("t1", "api", "发布首页")}, "worklist_who",
       "被拒（worklist_who）：本轮待办是 api（发布首页），不能调用 local。可以怎么做：先办当前项，成功后 donework"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty row needs both sources gone: an id for which this test saved no file, and an empty
    // `PendingWork`. The other rows save their own list under w-1, replacing the previous one.
    if (c.items.empty()) {
      r_.State.WorkID = "w-empty";
      r_.State.PendingWork = "";
    } else {
      liveList(c.items);
    }
    int64_t before = 0;
    // The counts are compared as a difference, because refusals counted before this call may
    // already be in them.
    for (const auto& h : policy::Counts()) before += h.Rule == c.rule ? h.N : 0;
    EXPECT_EQ(*call(gate, R"({"request":"x"})"), c.text);
    int64_t after = 0;
    for (const auto& h : policy::Counts()) after += h.Rule == c.rule ? h.N : 0;
    EXPECT_EQ(after, before + 1) << "each refusal is counted";
  }
  EXPECT_THAT(got_, IsEmpty()) << "the child never ran";
}

TEST_F(DecoratorTest, TheGateSetsTheCurrentItemUpBeforeItsExecutorRuns) {
  work::WorkItem t1 = item("t1", "local", "改首页标题");
  t1.TargetFile = "网页/index.html";
  stateList({t1});
  // The added space makes the state's text differ from a fresh encoding. The comparison at the end
  // of the test can therefore only hold if the gate decoded the list and wrote it back.
  r_.State.PendingWork += " ";
  // Leftovers of an earlier item: three reads and a changed file. The new item must start with
  // zero reads and an empty list, or the old file would count as proof for it.
  env_->Reads = 3;
  env_->WorkProof.Changed = {"旧.html"};
  std::string whatDuring;
  // `WorkWhat` is copied while the child runs, which shows that the item was set up before the
  // executor started and not after it returned.
  worklistGate gate(child([&](std::string_view) {
                      whatDuring = env_->WorkWhat;
                      return core::Result<std::string>(std::string("改好了"));
                    }),
                    &r_.State, env_, "local", &r_.guard);
  EXPECT_EQ(*call(gate, R"({"request":"x"})"), "改好了");
  EXPECT_EQ(whatDuring, "改首页标题");
  EXPECT_EQ(r_.guard.WorkItemID, "t1");
  EXPECT_EQ(r_.guard.WorkFile, "网页/index.html");
  EXPECT_EQ(env_->Reads, 0);
  // The proof is armed and bound to t1, so changes gathered from here on belong to this item.
  EXPECT_TRUE(env_->WorkProof.armed);
  EXPECT_EQ(env_->WorkProof.ItemID, "t1");
  EXPECT_THAT(env_->WorkProof.Changed, IsEmpty());
  EXPECT_TRUE(env_->WorkOnePage);
  EXPECT_TRUE(env_->WorkTouched);
  EXPECT_EQ(r_.State.PendingWork, work::LiveScoped(site_, "w-1", r_.State.PendingWork).Encode())
      << "the list is written back into the state";
  EXPECT_THAT(r_.State.PendingWork, HasSubstr("改首页标题"));
}

// ---- browse hand-off ----

TEST_F(DecoratorTest, BrowseHandOffAppendsThePagesLookedAtThisTurn) {
  browseHandoffTool browse(child([](std::string_view) { return core::Result<std::string>(std::string("看过了")); }),
                           env_);
  EXPECT_EQ(*call(browse, "{}"), "看过了") << "nothing looked at, nothing added";
  // Inserted in reverse order on purpose. The expected text has the page of a.example first, so
  // the pages follow the order of their addresses, not the order of insertion. Only the page texts
  // are added; the addresses are left out.
  env_->BrowseSeen["https://b.example/"] = "第二页";
  env_->BrowseSeen["https://a.example/"] = "第一页";
  EXPECT_EQ(*call(browse, "{}"),
            "看过了\n\n网页原文（交给下一个 Agent 时原样放进「前一个 Agent 的结果」，不要改成摘要）：\n第一页\n\n第二页");
  // The two pages are still recorded at this point, yet a failing child's error must come back
  // with its own message and no pages added.
  browseHandoffTool failing(child([](std::string_view) { return core::Result<std::string>(core::Error("坏了")); }),
                            env_);
  EXPECT_THAT(call(failing, "{}"), HasMessage("坏了"));
}

// ---- result wrap ----

TEST_F(DecoratorTest, ATrippedChildBecomesAFailedResultAndTheCircuitClosesAgain) {
  // The circuit is tripped under the agent's name 本地执行, while the wrap below is given the name
  // local. Closing the circuit therefore needs the wrap to get from the one to the other.
  r_.guard.TripCircuitFor("本地执行");
  // The child fails with the circuit error but without a payload, so the wrap has to build the
  // result itself: status failed, reason tool_error, and the error's text after the prefix
  // "没有进展已熔断：".
  resultWrap wrap(child([](std::string_view) {
                    return core::Result<std::string>(core::Error(guard::ErrCircuitOpen, "重复查询已熔断: 读了五次"));
                  }),
                  &r_.guard, env_, "local");
  auto j = parsed(call(wrap, "{}"));
  EXPECT_EQ(j["status"], "failed");
  EXPECT_EQ(j["reason"], "tool_error");
  EXPECT_EQ(j["say"], "没有进展已熔断：重复查询已熔断: 读了五次");
  EXPECT_FALSE(r_.guard.CircuitBlocks("本地执行"));

  // The failed result a trip made travels up as it is.
  r_.guard.TripCircuitFor("本地执行");
  const std::string made = r_.guard.CircuitFail("同一错误两次");
  // Here the error carries a ready-made result. It wins over the error's own text: `say` is
  // "同一错误两次", and nothing of "重复查询已熔断: x" appears. The circuit must close on this path as well.
  resultWrap wrap2(child([&](std::string_view) {
                     return core::Result<std::string>(
                         core::Error::withPayload(guard::ErrCircuitOpen, "重复查询已熔断: x", guard::CircuitResult{made}));
                   }),
                   &r_.guard, env_, "local");
  EXPECT_EQ(parsed(call(wrap2, "{}"))["say"], "同一错误两次");
  EXPECT_FALSE(r_.guard.CircuitBlocks("本地执行"));
}

TEST_F(DecoratorTest, OtherErrorsPassThroughTheResultWrapUnchanged) {
  // Only a tripped circuit is turned into a result. A login error has to keep its kind, or callers
  // further up could no longer recognise it.
  resultWrap wrap(child([](std::string_view) { return core::Result<std::string>(core::Error(guard::ErrNeedLogin)); }),
                  &r_.guard, env_, "local");
  EXPECT_THAT(call(wrap, "{}"), ErrorIs(guard::ErrNeedLogin));
}

TEST_F(DecoratorTest, TheResultListsThePathsTheChildsCallsChanged) {
  r_.guard.record("本地执行", "writefile", {{"path", "旧的.html"}}, true);  // before the run: not counted
  resultWrap wrap(child([&](std::string_view) {
                    // Of the three recorded calls only this one counts: the first was made before
                    // the run and the third failed. The backslash is normalised, so `网页\a.html` is
                    // listed as `网页/a.html`.
                    r_.guard.record("本地执行", "writefile", {{"path", "网页\\a.html"}}, true);
                    r_.guard.record("本地执行", "writefile", {{"path", "网页/b.html"}}, false);
                    return core::Result<std::string>(std::string("改好了 a"));
                  }),
                  &r_.guard, env_, "local");
  auto j = parsed(call(wrap, "{}"));
  EXPECT_EQ(j["status"], "completed");
  EXPECT_EQ(j["changed"], core::json::Json::array({"网页/a.html"}));
}

TEST_F(DecoratorTest, ACapabilityRequestOfTheRunReroutesTheChildsItem) {
  liveList({item("t1", "local", "软删收费项并改报价页")});
  resultWrap wrap(child([&](std::string_view) {
                    // The request is raised during the run, the way a tool would do it. The
                    // child's answer is plain text and not a failure, so the failed status
                    // expected below comes from this request alone.
                    env_->NeedCaps = {"quoteitem"};
                    return core::Result<std::string>(std::string("这一项还要调接口"));
                  }),
                  &r_.guard, env_, "local");
  // Left over from before the run. `needs` must hold only "quoteitem", so the wrap has to clear
  // the requests before it starts the child.
  env_->NeedCaps = {"stale"};
  auto out = call(wrap, "{}");
  ASSERT_THAT(out, IsOk());
  EXPECT_THAT(*out, ::testing::StartsWith(R"({"changed":[],"needs":["quoteitem"],"next":)")) << "keys sorted";
  auto j = parsed(out);
  EXPECT_EQ(j["status"], "failed");
  EXPECT_EQ(j["reason"], "need_capability");
  EXPECT_EQ(j["say"],
            "本项还需要能力：quoteitem。有清单时程序已把本项改派给能做的执行者（needs 已更新），按清单当前项继续派；没有清单时"
            "请派 exec，并在 request 里写明 needs。");
  // The request is consumed with the result; left in place, it would be there for the next call to
  // find.
  EXPECT_THAT(env_->NeedCaps, IsEmpty());
  EXPECT_TRUE(env_->FailRouted);
  EXPECT_TRUE(env_->WorkTouched);
  // Read back from the work file: the reassignment must be saved, since the next dispatch goes by
  // the list's current item.
  const work::WorkList after = onDisk();
  ASSERT_THAT(after.Items, ::testing::SizeIs(1));
  EXPECT_EQ(after.Items[0].Who, "exec") << "a local item that needs an api capability goes to exec";
  EXPECT_THAT(after.Items[0].Needs, ::testing::Contains("quoteitem"));
}

TEST_F(DecoratorTest, AFailureOfAnotherExecutorLeavesTheListAlone) {
  liveList({item("t1", "local", "改首页标题")});
  const work::WorkList before = onDisk();
  // The failing child was called as api while the current item belongs to local. Its failure says
  // nothing about t1, so the saved list must stay equal to the copy taken before, and nothing may
  // be marked as routed.
  resultWrap wrap(child([](std::string_view) {
                    return core::Result<std::string>(std::string(R"({"status":"failed","reason":"tool_error","say":"接口报错"})"));
                  }),
                  &r_.guard, env_, "api");
  EXPECT_EQ(parsed(call(wrap, "{}"))["status"], "failed");
  EXPECT_EQ(onDisk(), before);
  EXPECT_FALSE(env_->FailRouted);

  // The item's own executor failing routes it and stamps what it left.
  env_->LastFailErr = "  写入被拒  ";
  resultWrap own(child([](std::string_view) {
                   return core::Result<std::string>(std::string(R"({"status":"failed","reason":"tool_error","say":"写不进去"})"));
                 }),
                 &r_.guard, env_, "local");
  (void)call(own, "{}");
  const work::WorkList after = onDisk();
  EXPECT_EQ(after.Items[0].LastReason, "tool_error");
  // The progress comes from `LastFailErr` with the surrounding blanks trimmed, not from the
  // result's own "写不进去". The reason, on the other hand, is taken from the result.
  EXPECT_EQ(after.Items[0].Progress, "写入被拒");
  EXPECT_TRUE(env_->FailRouted);
}

TEST_F(DecoratorTest, ANeedCapabilityResultIsAFreshObjectWhenTheResultIsNone) {
  // Plain text offers no fields to carry over, so the object holds just these four. The
  // capabilities appear twice: as an array in `needs` and joined with "、" in the sentence for the
  // agent.
  EXPECT_EQ(internal::needCapabilityResult("不是 JSON", {"a", "b"}),
            R"({"needs":["a","b"],"reason":"need_capability","say":"本项还需要能力：a、b。有清单时程序已把本项改派给能做的执行者（needs 已更新），按清单当前项继续派；没有清单时请派 exec，并在 request 里写明 needs。","status":"failed"})");
}

// ---- review gate ----

TEST(PublishVerdictTest, TheFailingVerdictWinsAndTheSayIsReadFirst) {
  // The first flag of `want` says that publishing passed, the second that a verdict was found at
  // all. {false, false} is thus silence and must not be taken for a refusal.
  struct Case {
    std::string name, text;
    internal::PublishVerdict want;
  };
  // In the first row a pass stands before the fail, and the fail still wins, so the order of the
  // words does not matter. The last row has a blank `say`; the search then falls back to the whole
  // text and finds the verdict in `next`.
  const std::vector<Case> cases = {
      {"fail and pass", "发布对象：过？不，发布对象：不过", {false, true}},
      {"ascii colon pass", "核对完毕。发布对象:过", {true, true}},
      {"ascii colon fail", "发布对象:不过", {false, true}},
      {"neither", "核对完毕，没有越界", {false, false}},
      {"say of a result", R"({"status":"completed","say":"发布对象：过"})", {true, true}},
      {"blank say reads the whole text", R"({"say":" ","next":"发布对象：不过"})", {false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(internal::publishVerdict(c.text), c.want);
  }
}

TEST_F(DecoratorTest, APassLiftsThePublishLocksOnlyWithAGuard) {
  const guard::Args none;
  // A held call is the precondition: `Dropped` must report savepage before a lifted lock can mean
  // anything.
  ASSERT_TRUE(r_.guard.Hold("savepage", none));
  // Built with a null guard. A pass then still sets the permission in the tools and in the state,
  // but savepage stays dropped.
  reviewGate underPlan(child([](std::string_view) { return core::Result<std::string>(std::string("发布对象：过")); }),
                       env_, nullptr);
  env_->Reads = 2;
  EXPECT_EQ(*call(underPlan, "{}"), "发布对象：过");
  EXPECT_EQ(env_->Reads, 0) << "the reviewer starts with a fresh reading state";
  EXPECT_TRUE(env_->PublishOK);
  EXPECT_TRUE(r_.State.Constraints.PublishOK);
  EXPECT_TRUE(r_.guard.Dropped("savepage"));

  // The same verdict with a guard passed in: now the hold on savepage is gone. The guard argument
  // is the only difference between the two gates.
  reviewGate top(child([](std::string_view) { return core::Result<std::string>(std::string("发布对象：过")); }), env_,
                 &r_.guard);
  (void)call(top, "{}");
  EXPECT_FALSE(r_.guard.Dropped("savepage"));
}

TEST_F(DecoratorTest, AFailTakesThePermissionAwayAndNeitherChangesNothing) {
  // The permission is kept in two places, and both are set here so that the fail below has to
  // clear both. A review without a verdict must leave the earlier permission standing.
  env_->PublishOK = true;
  r_.State.Constraints.PublishOK = true;
  reviewGate neither(child([](std::string_view) { return core::Result<std::string>(std::string("看过了")); }), env_,
                     &r_.guard);
  (void)call(neither, "{}");
  EXPECT_TRUE(env_->PublishOK);

  reviewGate fail(child([](std::string_view) { return core::Result<std::string>(std::string("发布对象：不过")); }), env_,
                  &r_.guard);
  EXPECT_EQ(*call(fail, "{}"), "发布对象：不过");
  EXPECT_FALSE(env_->PublishOK);
  EXPECT_FALSE(r_.State.Constraints.PublishOK);
}

TEST_F(DecoratorTest, AFailedReviewTakesBackTheTurnsServerWrites) {
  tool::api::FakeCMS cms;
  // The object is stored under path and id, "/quotations/Q1", with the old title that the failed
  // review has to bring back.
  cms.put("/quotations", "Q1", R"({"title":"旧"})");
  // Set before the call below, so that the write goes to the fake server and can be inspected
  // there.
  env_->ServerExec = cms.exec();
  const tool::apiFn* row = tool::findAPI("updatequotation");
  ASSERT_NE(row, nullptr);
  ASSERT_THAT(tool::api::runAPICall(env_, core::Context::background(), "updatequotation", row->Path,
                                    {"Q1", R"({"title":"新"})"}),
              IsOk());
  // Confirms that the write really arrived. Without this check the old title at the end could
  // simply mean that nothing had been changed.
  ASSERT_EQ(cms.objects["/quotations/Q1"], R"({"title":"新"})");

  // The verdict sits in the `say` of a result that is itself completed. It is the verdict that
  // decides the take-back, not the status.
  reviewGate fail(child([](std::string_view) {
                    return core::Result<std::string>(std::string(R"({"status":"completed","say":"发布对象：不过"})"));
                  }),
                  env_, &r_.guard);
  (void)call(fail, "{}");
  // The object has its old content again, so the gate undid the write and did more than withdraw
  // the permission.
  EXPECT_EQ(cms.objects["/quotations/Q1"], R"({"title":"旧"})");
}

}  // namespace
}  // namespace tevako::kernel::run
