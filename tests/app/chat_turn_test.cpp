// One chat message through the turn gate, with a scripted kernel turn on
// the real runner and site store.
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "core/files.h"
#include "fake_model.h"
#include "fake_shell.h"
#include "org_fixture.h"
#include "kernel/llm/trace.h"
#include "kernel/guard/errors.h"
#include "kernel/run/errors.h"
#include "support/gate.h"
#include "support/matchers.h"
#include "support/run_dir.h"

namespace tevako::app {
namespace {

// A signed-in site on a loopback port where nothing listens: what the
// program asks of the site itself is refused at once, on this machine.
constexpr const char* kClosedSite = "https://127.0.0.1:9";

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tevako::testing::Gate;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;
using kernel::run::AgentReply;

// Gives each test a started App and drives chatWith with a scripted TurnFn in place of the
// kernel's own turn. The scripts decide the reply, the error and the run's name; the tests then
// look at the returned turn, the runner's state, the shell's events and the stored rows.
class ChatTurnTest : public tevako::testing::RunDirTest {
 protected:
  void SetUp() override {
    app = std::make_unique<App>();
    app->startup(shell);
    // The state is read, edited and put back whole, so whatever startup left in the other fields
    // survives the change of origin and token.
    session::State st = app->snapshot();
    st.Origin = kClosedSite;
    st.Token = "tok";
    app->installState(st);
    model.BaseURL = "https://m.example/v1";
    model.Name = "qwen";
    model.Token = "k";
  }

  // A turn that answers `reply` (and `err`), after naming its run.
  App::TurnFn answering(AgentReply reply, std::optional<core::Error> err = std::nullopt) {
    // Captures by copy, because reply and err are parameters of this function and are gone when
    // the App calls the returned lambda.
    return [=](kernel::run::Runner& r, const core::Context&, const std::string&) {
      r.tools.TurnID = " run-7 ";
      return App::TurnOutcome{reply, err};
    };
  }

  // Reads the rows back from the site's chat store, so the tests see what was really written and
  // not just what chatWith returned.
  std::vector<localfs::ChatRow> rows() {
    auto store = app->files();
    EXPECT_THAT(store, IsOk());
    auto list = store->ListChat();
    (void)store->Close();
    return list.valueOr({});
  }

  std::shared_ptr<testing::FakeShell> shell = std::make_shared<testing::FakeShell>();
  std::unique_ptr<App> app;
  kernel::llm::Remote model;
};

TEST_F(ChatTurnTest, AFinishedTurnIsKeptStoredAndShown) {
  AgentReply reply;
  reply.Say = "首页已改好";
  reply.LastAgent = "本地执行";
  reply.Results = {"writefile：已写入 网页/index.html"};
  reply.Changed = {"网页/index.html"};
  // Optional, so that a turn which never ran can be told from one that ran with an unnamed model.
  std::optional<kernel::llm::Remote> seenModel;
  App::TurnFn turn = [&](kernel::run::Runner& r, const core::Context&, const std::string& text) {
    EXPECT_EQ(text, "改首页");
    // The model passed to chatWith has to be in the runner's hooks before the turn starts, which
    // is why it is read here and not afterwards.
    seenModel = r.Hooks.Model;
    r.tools.TurnID = "run-7";
    // Planted during the turn: the finished reply carries no questions, so chatWith must clear
    // this again before it returns.
    r.State.PendingQuestion = "旧问题";
    return App::TurnOutcome{reply, std::nullopt};
  };
  core::Result<ChatTurn> t = app->chatWith("改首页", model, turn);
  ASSERT_THAT(t, IsOk());
  EXPECT_EQ(t->reply, "首页已改好");
  EXPECT_TRUE(t->filesChanged);
  EXPECT_THAT(t->changedFiles, ElementsAre("网页/index.html"));
  EXPECT_EQ(t->turnId, "run-7");
  ASSERT_EQ(t->tools.size(), 1u);
  EXPECT_EQ(t->tools[0].status, "done");
  ASSERT_TRUE(seenModel.has_value());
  EXPECT_EQ(seenModel->Name, "qwen");

  auto runner = app->currentRunner();
  ASSERT_NE(runner, nullptr);
  EXPECT_EQ(runner->State.LastUser, "改首页");
  EXPECT_EQ(runner->State.LastReply, "首页已改好");
  EXPECT_EQ(runner->State.LastAgent, "本地执行");
  EXPECT_EQ(runner->State.PendingQuestion, "");
  EXPECT_THAT(shell->eventNames(), ::testing::Contains("resources"));

  std::vector<localfs::ChatRow> stored = rows();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].Role, "user");
  // Role and time are kept in the row's own Role and At columns, so the JSON body leaves both
  // empty.
  EXPECT_EQ(stored[0].Body, R"({"role":"","text":"改首页","at":""})");
  EXPECT_EQ(stored[1].Role, "agent");
  // Both rows of a turn carry the same time, so their order in the list cannot be told from At
  // alone.
  EXPECT_EQ(stored[0].At, stored[1].At);
  EXPECT_THAT(stored[1].Body, HasSubstr(R"("reply":"首页已改好")"));
  EXPECT_THAT(stored[1].Body, HasSubstr(R"("turnId":"run-7")"));
  EXPECT_FALSE(app->chatBusy());
}

TEST_F(ChatTurnTest, QuestionsBecomeThePendingQuestion) {
  AgentReply ask;
  ask.Questions = {"哪一页？", "要几张图？"};
  ASSERT_THAT(app->chatWith("配图", model, answering(ask)), IsOk());
  auto runner = app->currentRunner();
  // Several questions are joined with a line end into the single pending question.
  EXPECT_EQ(runner->State.PendingQuestion, "哪一页？\n要几张图？");
  // Neither a reply nor questions: the question stays.
  ASSERT_THAT(app->chatWith("嗯", model, answering(AgentReply{})), IsOk());
  EXPECT_EQ(runner->State.PendingQuestion, "哪一页？\n要几张图？");
  // A blank text is run, but not stored.
  size_t before = rows().size();
  // The answer carries 好, so it is the blank text, not an empty answer, that keeps this turn out
  // of the store.
  ASSERT_THAT(app->chatWith("  ", model, answering(AgentReply{"好", {}, "", {}, {}})), IsOk());
  EXPECT_EQ(rows().size(), before);
}

TEST_F(ChatTurnTest, OneTurnAtATimeAndStopKeepsThePartialWork) {
  auto entered = std::make_shared<Gate>();
  tevako::testing::OpenAtEnd opener{entered};
  // Names its run and opens the gate before it blocks, so the test knows the turn is under way and
  // the stopped turn can still report run-9.
  App::TurnFn longTurn = [&](kernel::run::Runner& r, const core::Context& ctx, const std::string&) {
    r.tools.TurnID = "run-9";
    entered->open();
    ctx.wait();  // until the stop button
    AgentReply partial;
    partial.Results = {"mkdir：已建 网页/新", "grep：失败"};
    partial.Changed = {"网页/新"};
    // The finished results travel together with the context's error; this lets the App show what
    // was done although the turn was cut short.
    return App::TurnOutcome{partial, *ctx.err()};
  };
  // Placeholder until the thread assigns the real result; if that never happened, the IsOk check
  // below would fail with this text.
  core::Result<ChatTurn> first = core::Error("not run");
  std::thread running([&] { first = app->chatWith("建目录", model, longTurn); });
  // Without this wait the second message could arrive before the first turn had started, and would
  // then run instead of being turned away.
  ASSERT_TRUE(entered->wait());

  core::Result<ChatTurn> second = app->chatWith("再来", model, answering(AgentReply{}));
  ASSERT_THAT(second, IsOk());
  // Being busy is an ordinary turn with an explaining reply, not an error, whereas resetting the
  // session in the same situation fails.
  EXPECT_EQ(second->reply, "上一轮对话正在执行中，请稍候或点击停止后再发送。");

  EXPECT_THAT(app->ResetChatSession(), HasMessage("上一轮对话正在执行中，请稍候或点击停止后再重置会话"));
  app->StopChat();
  // The thread writes first, so it may be read only after this join.
  running.join();
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(first->reply, "已经停止");
  EXPECT_EQ(first->turnId, "run-9");
  ASSERT_EQ(first->tools.size(), 2u);
  // The status comes from the result line itself: "grep：失败" gives failed, although the turn as a
  // whole ended by being stopped.
  EXPECT_EQ(first->tools[1].status, "failed");
  EXPECT_TRUE(first->filesChanged);
  EXPECT_THAT(first->changedFiles, ElementsAre("网页/新"));
  EXPECT_FALSE(app->chatBusy());
  // Only the stopped turn was stored, not the busy reply.
  std::vector<localfs::ChatRow> stored = rows();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_THAT(stored[1].Body, HasSubstr("已经停止"));
}

TEST_F(ChatTurnTest, StopsAndFailuresOfTheKernel) {
  // Lost login: the page re-sends after the sign-in; nothing stored.
  core::Result<ChatTurn> login =
      app->chatWith("发布", model, answering(AgentReply{}, core::Error(kernel::run::ErrNeedLogin).wrap("保存页面: ")));
  // The lost login is recognised through its wrapped prefix and comes back as a flag on a
  // successful turn, with an empty reply.
  ASSERT_THAT(login, IsOk());
  EXPECT_TRUE(login->needLogin);
  EXPECT_EQ(login->reply, "");
  EXPECT_TRUE(rows().empty());

  // The deadline stop wraps the call limit: its whole text is the reply, stored.
  core::Error deadline = core::Error(kernel::run::ErrModelCallLimit).wrap("本轮执行已达到最大物理时限，已强制停下，请协助: ");
  AgentReply partial;
  partial.Results = {"readfile：读了"};
  core::Result<ChatTurn> limit = app->chatWith("大任务", model, answering(partial, deadline));
  ASSERT_THAT(limit, IsOk());
  // The reply is the wrap's prefix followed by the limit error's own text, so neither part may be
  // dropped when the error is turned into a reply.
  EXPECT_EQ(limit->reply, "本轮执行已达到最大物理时限，已强制停下，请协助: 这一次大任务请求大模型已到上限，已停下来，请协助");
  EXPECT_EQ(limit->tools.size(), 1u);
  EXPECT_EQ(rows().size(), 2u);

  // The kernel's own busy answer is shown, not stored.
  core::Result<ChatTurn> busy = app->chatWith("又一句", model, answering(AgentReply{}, core::Error(kernel::run::ErrBusy)));
  ASSERT_THAT(busy, IsOk());
  // This is the kernel error's text as it stands; the App's own busy reply in the test above ends
  // with a full stop.
  EXPECT_EQ(busy->reply, "上一轮对话正在执行中，请稍候或点击停止后再发送");
  EXPECT_EQ(rows().size(), 2u);

  // Any other failure is the call's error.
  EXPECT_THAT(app->chatWith("坏了", model, answering(AgentReply{}, core::Error("模型接口返回 500"))),
              HasMessage("模型接口返回 500"));
  // Still the two rows of the limit turn: a call that returns an error stores neither the user's
  // text nor an answer.
  EXPECT_EQ(rows().size(), 2u);
}

TEST_F(ChatTurnTest, ANewSessionClearsThePendingQuestion) {
  AgentReply ask;
  ask.Questions = {"哪一页？"};
  ASSERT_THAT(app->chatWith("配图", model, answering(ask)), IsOk());
  // The same pointer is read after the reset, so the reset has to change this runner's state in
  // place; swapping in a new runner would leave the old question and session here.
  auto runner = app->currentRunner();
  std::string session = runner->State.SessionID;
  ASSERT_THAT(app->ResetChatSession(), IsOk());
  EXPECT_EQ(runner->State.PendingQuestion, "");
  EXPECT_NE(runner->State.SessionID, session);
}

TEST_F(ChatTurnTest, SettlingAnUnknownTicketAnswersWithoutFailing) {
  core::Result<std::string> msg = app->SettleWork("w-404", "先搁着");
  ASSERT_THAT(msg, IsOk());
  // No turn has run in this test, so the runner must have been made by SettleWork itself.
  EXPECT_NE(app->currentRunner(), nullptr);
}

TEST(ReadinessHintTest, FirstMatchingReason) {
  session::State off;
  off.OfficialOff = true;
  // Signed in and with an error at hand, yet the switched-off route is reported: it is tested
  // ahead of the other reasons.
  off.IdentityAccess = "x";
  ChatTurn t = App::readinessHint(off, core::Error("无关"));
  EXPECT_EQ(t.reply, "请先打开组织模型以使用对话。");
  EXPECT_TRUE(t.needModel);
  session::State anon;
  EXPECT_EQ(App::readinessHint(anon, std::nullopt).reply, "请先登录 Identity 以使用组织模型");
  session::State in;
  in.IdentityAccess = "x";
  EXPECT_EQ(App::readinessHint(in, core::Error("拉取组织模型列表失败: 503 Service Unavailable")).reply,
            "拉取组织模型列表失败: 503 Service Unavailable");
  // With the route on, a login present and no listing error, the one reason left is that no usable
  // model was listed.
  ChatTurn none = App::readinessHint(in, std::nullopt);
  EXPECT_EQ(none.reply, "组织模型列表中没有可用的 Qwen，请联系管理员在推理端上架 Qwen。");
  EXPECT_FALSE(none.needModel);
}

// ---- SendChat on the real kernel and a scripted model endpoint ----

class SendChatTest : public tevako::testing::RunDirTest {
 protected:
  void SetUp() override {
    Seams s;
    // Reads ready at each call, so a test can flip it after SetUp. An empty Remote stands for no
    // model being ready.
    s.chatModel = [this] { return ready ? model.remote() : kernel::llm::Remote{}; };
    app = std::make_unique<App>(s);
    app->startup(shell);
    session::State st = app->snapshot();
    st.Origin = kClosedSite;
    st.Token = "tok";
    st.IdentityAccess = "id-token";
    app->installState(st);
  }

  // Takes the path out and closes the store, so callers can read files and traces below it without
  // keeping a store open.
  std::string siteRoot() {
    auto store = app->files();
    EXPECT_THAT(store, IsOk());
    std::string root = store.ok() ? store->Root : "";
    if (store.ok()) (void)store->Close();
    return root;
  }
  std::vector<localfs::ChatRow> rows() {
    auto store = app->files();
    EXPECT_THAT(store, IsOk());
    auto list = store->ListChat();
    (void)store->Close();
    return list.valueOr({});
  }
  // The bodies of the site's run-log lines (title "运行").
  std::vector<std::string> runLog() {
    std::vector<std::string> out;
    auto all = kernel::llm::ReadTrace(siteRoot());
    if (!all.ok()) return out;
    for (const auto& t : *all) {
      if (t.Title == "运行") out.push_back(t.Body);
    }
    return out;
  }

  // Declared before app and therefore destroyed after it, so the chatModel seam does not outlive
  // the model it reads.
  testing::FakeModel model;
  bool ready = true;
  std::shared_ptr<testing::FakeShell> shell = std::make_shared<testing::FakeShell>();
  std::unique_ptr<App> app;
};

TEST_F(SendChatTest, ATurnOnTheKernelWritesTheFileAndIsShownAndStored) {
  deskshell::Bindings b;
  app->bindMethods(b);
  // Called by name with a JSON argument list, as a bound method, so the checks below cover the
  // serialised turn and not only the C++ value.
  core::Result<std::string> json = b.call("SendChat", core::json::Json::array({"写欢迎页"}));
  ASSERT_THAT(json, IsOk());
  core::Result<core::json::Json> turn = core::json::parse(*json);
  ASSERT_THAT(turn, IsOk());
  EXPECT_EQ((*turn)["reply"], "欢迎页已经写好了。");
  EXPECT_EQ((*turn)["filesChanged"], true);
  EXPECT_EQ((*turn)["changedFiles"], core::json::Json::array({"网页/欢迎.html"}));
  EXPECT_EQ((*turn)["questions"], nullptr);
  EXPECT_EQ((*turn)["needLogin"], false);
  EXPECT_THAT((*turn)["turnId"].get<std::string>(), ::testing::StartsWith("run-"));
  bool wrote = false;
  for (const auto& t : (*turn)["tools"]) wrote = wrote || (t["name"] == "writefile" && t["status"] == "done");
  EXPECT_TRUE(wrote) << *json;

  // The reply and the tool rows only report a write; reading the file from disk shows that it took
  // place with the right content.
  auto file = core::readFile(std::filesystem::path(siteRoot()) / "网页/欢迎.html");
  ASSERT_THAT(file, IsOk());
  EXPECT_EQ(*file, "<h1>欢迎光临</h1>");
  // The page saw the tools run, the streamed text and the tree change.
  std::vector<std::string> names = shell->eventNames();
  EXPECT_THAT(names, ::testing::Contains("chat-tool"));
  EXPECT_THAT(names, ::testing::Contains("chat-delta"));
  EXPECT_THAT(names, ::testing::Contains("resources"));
  bool writeNote = false;
  for (const auto& e : shell->events()) {
    // Searches the payload as text, so status has to follow name directly in the event's JSON.
    writeNote = writeNote || (e.name == "chat-tool" && e.payload.find(R"("name":"writefile","status":"done")") !=
                                                           std::string::npos);
  }
  EXPECT_TRUE(writeNote);
  // "字数" counts the UTF-8 bytes: four characters of three bytes.
  EXPECT_THAT(runLog(), ::testing::Contains("收到对话 模型=Qwen3-32B 接待=Qwen3-32B 字数=12"));
  std::vector<localfs::ChatRow> stored = rows();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_THAT(stored[1].Body, HasSubstr("欢迎页已经写好了。"));
  EXPECT_FALSE(app->chatBusy());
}

TEST_F(SendChatTest, WithoutAReadyModelTheHintIsStoredAndNoTurnRuns) {
  ready = false;
  struct Row {
    const char* name;
    bool off;
    const char* identity;
    const char* reply;
    bool needModel;
  } cases[] = {
      {"route off", true, "id-token", "请先打开组织模型以使用对话。", true},
      {"no identity login", false, "  ", "请先登录 Identity 以使用组织模型", false},
      {"the listing fails", false, "id-token", "请先选择站点后再使用组织模型", false},
  };
  size_t stored = 0;
  for (const Row& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one App and one store, so the state is changed in place and the stored rows
    // add up from case to case.
    ASSERT_THAT(app->update([&](session::State st) -> core::Result<session::State> {
      st.OfficialOff = c.off;
      st.IdentityAccess = c.identity;
      return st;
    }),
                IsOk());
    bool notReady = false;
    core::Result<ChatTurn> t = app->sendChat("你好", &notReady);
    ASSERT_THAT(t, IsOk());
    EXPECT_EQ(t->reply, c.reply);
    EXPECT_EQ(t->needModel, c.needModel);
    EXPECT_TRUE(notReady);
    // Each hint stores the user's text and the answer, so the expected totals are 2, 4 and 6.
    stored += 2;
    EXPECT_EQ(rows().size(), stored);
  }
  EXPECT_EQ(model.chats(), 0u);
  EXPECT_EQ(app->currentRunner(), nullptr);  // no runner was even made
}

TEST_F(SendChatTest, StopEndsTheTurnWithItsFinishedToolsAndOneTurnRunsAtATime) {
  // Must be set before the thread starts the turn; otherwise the last answer could go out before
  // StopChat is called.
  model.holdFinal = std::make_shared<Gate>();
  tevako::testing::OpenAtEnd release{model.holdFinal};
  core::Result<ChatTurn> first = core::Error("not run");
  std::thread running([&] { first = app->SendChat("写欢迎页"); });
  // The executor has written the file; the reception's last word is held.
  ASSERT_TRUE(model.atFinal->wait());

  core::Result<ChatTurn> second = app->SendChat("再来一句");
  ASSERT_THAT(second, IsOk());
  EXPECT_EQ(second->reply, "上一轮对话正在执行中，请稍候或点击停止后再发送。");
  // The final answer is still held at this point, so the join below returns only if the stop
  // breaks off the waiting model call.
  app->StopChat();
  running.join();

  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(first->reply, "已经停止");
  EXPECT_TRUE(first->filesChanged);
  EXPECT_THAT(first->turnId, ::testing::StartsWith("run-"));
  bool wrote = false;
  for (const auto& t : first->tools) wrote = wrote || (t.name == "writefile" && t.status == "done");
  EXPECT_TRUE(wrote);
  EXPECT_FALSE(app->chatBusy());
  // Only the stopped turn is stored, not the busy answer.
  std::vector<localfs::ChatRow> stored = rows();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_THAT(stored[0].Body, HasSubstr("写欢迎页"));
  EXPECT_THAT(stored[1].Body, HasSubstr("已经停止"));
}

TEST_F(SendChatTest, CreateModeAsksThePlannerForATimeJob) {
  ready = false;  // the hint answers at once; the stored user row shows the text sent
  ASSERT_THAT(app->CreateChat("每天九点汇总访问", "create"), IsOk());
  // Only the exact lower-case "create" adds the planner prefix; "Create" and an empty mode leave
  // the text as typed.
  ASSERT_THAT(app->CreateChat("原样", "Create"), IsOk());
  ASSERT_THAT(app->CreateChat("也原样", ""), IsOk());
  std::vector<localfs::ChatRow> stored = rows();
  // Three messages with two rows each; the user rows are therefore at 0, 2 and 4.
  ASSERT_EQ(stored.size(), 6u);
  EXPECT_EQ(stored[0].Body,
            R"({"role":"","text":"[系统：用户正在创建定时任务，请交给 plan，由它派 schedule]\n每天九点汇总访问","at":""})");
  EXPECT_EQ(stored[2].Body, R"({"role":"","text":"原样","at":""})");
  EXPECT_EQ(stored[4].Body, R"({"role":"","text":"也原样","at":""})");
}

// The hints that come from the organisation's listing.
class ChatHintTest : public testing::OrgTest {
 protected:
  void SetUp() override {
    OrgTest::SetUp();
    models_.on("GET", "/v1/models", [this](const httplib::Request&, httplib::Response& res) {
      // The handler runs on the server's side while the test may call serve, hence the lock around
      // both fields.
      std::lock_guard lk(mu_);
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    // These answers form a chain: the chosen site s1 belongs to org-1, the key call for org-1
    // hands out a base URL on models_, and the model listing is then fetched from there.
    center_.answer("GET /api/v1/quib/sites", 200, "[" + testing::listedSite("s1", "a.example", "org-1") + "]");
    center_.answer("GET /api/v1/quib/orgs/org-1/llm/key", 200,
                   R"({"organization_uuid":"org-1","member_uuid":"m","key_uuid":"k","llm_api_key":"mk-1",)"
                   R"("llm_base_url":")" + models_.url("/v1") + R"("})");
    signIn();
    setState([](session::State& st) {
      st.LastSiteUUID = "s1";
      st.Origin = kClosedSite;
      st.Token = "tok";
    });
  }
  // Changes status and body under one lock, so no answer can pair a new status with an old body.
  void serve(int status, std::string body) {
    std::lock_guard lk(mu_);
    status_ = status;
    body_ = std::move(body);
  }

  tevako::testing::FakeServer models_{tevako::testing::FakeServer::Scheme::kHttps};
  std::mutex mu_;
  int status_ = 200;   // guarded by mu_
  std::string body_;   // guarded by mu_
};

TEST_F(ChatHintTest, TheListingsErrorOrTheMissingQwenIsTheReply) {
  serve(503, "");
  core::Result<ChatTurn> failed = app_->SendChat("你好");
  ASSERT_THAT(failed, IsOk());
  EXPECT_EQ(failed->reply, "拉取组织模型列表失败: 503 Service Unavailable");
  EXPECT_FALSE(failed->needModel);

  // The listing now succeeds but names only bge-embed. The second SendChat has to fetch it again,
  // since reusing the earlier failure would repeat the 503 reply.
  serve(200, R"({"data":[{"id":"bge-embed"}]})");
  core::Result<ChatTurn> none = app_->SendChat("你好");
  ASSERT_THAT(none, IsOk());
  EXPECT_EQ(none->reply, "组织模型列表中没有可用的 Qwen，请联系管理员在推理端上架 Qwen。");
  EXPECT_EQ(app_->currentRunner(), nullptr);  // no turn ran
}

}  // namespace
}  // namespace tevako::app
