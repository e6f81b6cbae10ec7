// The kernel's hooks into the application: runners per site, the delete
// authorisation, the window commands, the server call and the pickers.
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "fake_shell.h"
#include "httpx/status_error.h"
#include "kernel/run/errors.h"
#include "support/fake_server.h"
#include "support/matchers.h"
#include "support/run_dir.h"

namespace tevako::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tevako::testing::ErrorIs;
using tevako::testing::FakeServer;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// Each test gets a started App on a fake shell, signed in to one site. Tests change settings by
// taking a snapshot, editing the copy and installing it whole, then call a hook directly and check
// its result, the state left behind and the events the shell recorded. Hooks that wait for an
// answer run on a second thread while the test thread plays the operator.
class HooksTest : public tevako::testing::RunDirTest {
 protected:
  void SetUp() override {
    app = std::make_unique<App>();
    app->startup(shell);
    login("https://shop.example", "tok");
  }
  // Replaces the whole account list with this one login, so a second call leaves no trace of the
  // first site. Other settings carry over from the snapshot.
  void login(std::string origin, std::string token) {
    session::State st = app->snapshot();
    st.Origin = origin;
    st.Token = token;
    st.Username = "ann";
    st.Accounts = {{origin, token, "ann", {}}};
    app->installState(st);
  }

  std::shared_ptr<testing::FakeShell> shell = std::make_shared<testing::FakeShell>();
  std::unique_ptr<App> app;
};

TEST_F(HooksTest, OneRunnerPerSiteFolderBoundAnew) {
  auto a = app->kernelRunner();
  ASSERT_THAT(a, IsOk());
  // The folder is named after the origin's host, without the scheme.
  EXPECT_EQ(std::filesystem::path((*a)->Dir).filename(), "shop.example");
  EXPECT_NE((*a)->Blocks, nullptr);
  EXPECT_EQ((*a)->Hooks.SiteOrigin, "https://shop.example");

  // Only settings change here, not the origin, so the same runner must come back with its hooks
  // refreshed.
  session::State st = app->snapshot();
  st.ExtTools = {"/opt/tool"};
  st.MCPServers = {{"srv", "https://m.example", {{"K", "v"}}}};
  app->installState(st);
  auto again = app->kernelRunner();
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(again->get(), a->get());  // the same runner, with the new settings bound
  EXPECT_THAT((*again)->Hooks.ExtToolPaths, ElementsAre("/opt/tool"));
  ASSERT_EQ((*again)->Hooks.MCPServers.size(), 1u);
  EXPECT_EQ((*again)->Hooks.MCPServers[0].Headers.at("K"), "v");
  EXPECT_TRUE((*again)->Hooks.ServerExec && (*again)->Hooks.AllowDelete && (*again)->Hooks.LocalExtra);

  login("https://other.example", "t2");
  auto other = app->kernelRunner();
  ASSERT_THAT(other, IsOk());
  // `a` still holds the first runner, so the new one cannot have reused its address.
  EXPECT_NE(other->get(), a->get());
  EXPECT_EQ(std::filesystem::path((*other)->Dir).filename(), "other.example");
  EXPECT_EQ(app->currentRunner(), *other);
}

// Running an external tool is skipped whatever the flag says, and the leading space in the second
// row does not hide the prefix. The flag adds only plain deletions: with it set, "删除 网页/a.html"
// passes, while refunds, order updates, overwriting the navigation and restoring old content still
// ask.
TEST(SkipDeleteAskTest, WhichQuestionsAreSkipped) {
  struct Row {
    bool always;
    const char* description;
    bool skip;
  } rows[] = {
      {false, "执行外部工具 pdf2html", true}, {true, " 执行外部工具 x", true},
      {false, "删除 网页/a.html", false},     {true, "删除 网页/a.html", true},
      {true, "退款订单 12", false},           {true, "更新订单快递单号 9", false},
      {true, "覆盖全站主导航配置", false},     {true, "将恢复为修改前的内容", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.description);
    EXPECT_EQ(App::skipDeleteAsk(r.always, r.description), r.skip);
  }
}

TEST_F(HooksTest, TheOperatorAnswersADeleteQuestion) {
  auto ctx = core::Context::background();
  // The "always" row has to stay last: after it a deletion raises no question, and the wait for
  // "delete-ask" in a later row would fail.
  struct Row {
    const char* answer;
    bool allowed;
  } rows[] = {{"confirm", true}, {"cancel", false}, {"always", true}};
  int asked = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.answer);
    core::Status result;
    // confirmDelete blocks until an answer arrives, so it needs its own thread. The result is read
    // only after the join.
    std::thread turn([&] { result = app->confirmDelete(ctx, "删除 网页/a.html"); });
    // The count covers the shell's whole life, hence the running total. Waiting here also matters
    // for order, because an answer given before the question is open would be lost.
    ASSERT_TRUE(shell->waitFor("delete-ask", ++asked));
    app->AnswerDelete(r.answer);
    // The "cancel" row proves this: if the late "confirm" counted, its result would be ok instead
    // of ErrDeleteCancelled.
    app->AnswerDelete("confirm");  // a second answer is dropped
    turn.join();
    if (r.allowed) {
      EXPECT_THAT(result, IsOk());
    } else {
      EXPECT_THAT(result, ErrorIs(kernel::run::ErrDeleteCancelled));
    }
    // The close event follows each question whichever way it was answered.
    EXPECT_TRUE(shell->waitFor("delete-close", asked));
  }
  EXPECT_TRUE(app->snapshot().DeleteAllow);
  // "always" is also saved, so a freshly loaded session has it too.
  EXPECT_TRUE(session::Load()->DeleteAllow);
  // Once "always" was given, deletions pass without a question; refunds still ask.
  EXPECT_THAT(app->confirmDelete(ctx, "删除 网页/b.html"), IsOk());
  auto events = shell->events();
  // The last two events are the ask and close of the "always" row, so the deletion of b.html added
  // none. The payload is a JSON string, quotes included.
  EXPECT_EQ(events[events.size() - 2].payload, R"("删除 网页/a.html")");

  // Nothing waits: an answer does nothing.
  app->AnswerDelete("confirm");
  // The stop button ends the wait at once.
  core::Context turnCtx = ctx.withCancel();
  core::Status stopped;
  // A refund asks even though "always" is now stored. The stray "confirm" just before is not kept
  // for this question, or the result would be ok rather than canceled.
  std::thread turn([&] { stopped = app->confirmDelete(turnCtx, "退款订单 12"); });
  ASSERT_TRUE(shell->waitFor("delete-ask", asked + 1));
  turnCtx.cancel();
  turn.join();
  // A stopped turn reports the context's own error, which keeps it apart from an operator's
  // refusal.
  EXPECT_THAT(stopped, ErrorIs(core::kCanceled));
  EXPECT_TRUE(shell->waitFor("delete-close", asked + 1));
}

TEST_F(HooksTest, WithoutAWindowADeleteQuestionIsRefusedAtOnce) {
  // This App never had startup called, so it has no shell to ask through. Descriptions that need
  // no question still pass.
  App bare;
  bare.installState(app->snapshot());
  EXPECT_THAT(bare.confirmDelete(core::Context::background(), "删除 网页/a.html"),
              ErrorIs(kernel::run::ErrDeleteCancelled));
  EXPECT_THAT(bare.confirmDelete(core::Context::background(), "执行外部工具 x"), IsOk());
}

TEST_F(HooksTest, WindowCommands) {
  // The rows run in order on one App. Values are case-sensitive: "dark" gives linear but "DARK"
  // gives titanium, and "EN" gives Chinese where "en" gives English. Site numbers count from 0 and
  // are trimmed, a blank argument counts as missing, and an unknown command is an ok result with
  // Handled false.
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string reply;
    bool handled;
    std::string error;
  } rows[] = {
      {"settheme", {"dark"}, "界面风格已切换为linear", true, ""},
      {"settheme", {"DARK"}, "界面风格已切换为titanium", true, ""},
      {"setlang", {"EN"}, "界面语言已切换为中文", true, ""},
      {"setlang", {"en"}, "界面语言已切换为英文", true, ""},
      {"switchsite", {" 0 "}, "已切换管理站点", true, ""},
      {"switchsite", {"第一"}, "", true, "站点序号不是数字"},
      {"switchsite", {"5"}, "", true, "没有这个登录"},
      {"settheme", {" "}, "", true, "参数不足"},
      {"setlang", {}, "", true, "参数不足"},
      {"openfile", {"x"}, "", false, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.name) + " " + (r.args.empty() ? "" : r.args[0]));
    auto got = app->localSessionCall(r.name, r.args);
    // Rows that expect an error compare only its message; their reply and handled columns are not
    // checked.
    if (!r.error.empty()) {
      EXPECT_THAT(got, HasMessage(r.error));
      continue;
    }
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(got->Text, r.reply);
    EXPECT_EQ(got->Handled, r.handled);
  }
  // These are the values of the last successful rows, so the failing rows after them changed
  // nothing.
  EXPECT_EQ(app->snapshot().Lang, "en");
  EXPECT_EQ(app->snapshot().Theme, "titanium");
}

// Adds a fake site behind the login. Its routes carry the /api prefix while the tests ask for
// paths such as "/pages", so serverExec has to add it.
class ServerExecTest : public HooksTest {
 protected:
  void SetUp() override {
    // The base set-up must run first, because login needs the App it creates.
    HooksTest::SetUp();
    cms.on("POST", "/api/pages", [](const auto&, auto& res) { res.set_content(R"({"ok":1})", "application/json"); });
    cms.on("GET", "/api/list", [](const auto&, auto& res) { res.set_content("[1]", "application/json"); });
    cms.on("GET", "/api/gone", [](const auto&, auto& res) {
      res.status = 401;
      res.set_content(R"({"error":"token expired"})", "application/json");
    });
    // Keeps the uploaded file's name and content for the test to read once serverExec has
    // returned.
    cms.on("POST", "/api/upload", [this](const auto& req, auto& res) {
      if (req.has_file("file")) {
        const auto& f = req.get_file_value("file");
        uploaded = f.filename + "=" + f.content;
      }
      res.set_content(R"({"uuid":"u1"})", "application/json");
    });
    cms.on("GET", "/api/file", [](const auto&, auto& res) { res.set_content("RAW", "application/octet-stream"); });
    login(cms.baseUrl(), "tok");
  }
  FakeServer cms;
  std::string uploaded;  // "name=content" of the last upload
};

TEST_F(ServerExecTest, RequestsReachTheSiteAsAsked) {
  auto ctx = core::Context::background();
  // With both Body and JSON set, JSON wins and is sent byte for byte: 1.50 keeps its trailing
  // zero, which parsing and writing it again could lose.
  kernel::tool::APIRequest both;
  both.Method = "POST";
  both.Path = "/pages";
  both.Body = std::map<std::string, std::string>{{"title", "x"}};
  both.JSON = R"({"price":1.50})";
  ASSERT_THAT(app->serverExec(ctx, both), IsOk());
  ASSERT_EQ(cms.requests().size(), 1u);
  EXPECT_EQ(cms.requests()[0].body, R"({"price":1.50})");
  EXPECT_EQ(cms.requests()[0].header("Authorization"), "Bearer tok");

  kernel::tool::APIRequest bad = both;
  bad.JSON = "{price:";
  EXPECT_THAT(app->serverExec(ctx, bad), HasMessage("请求体不是 JSON"));
  EXPECT_EQ(cms.requests().size(), 1u);  // nothing sent

  kernel::tool::APIRequest form;
  form.Method = "POST";
  form.Path = "/pages";
  form.Body = std::map<std::string, std::string>{{"title", "首页"}, {"path", "/"}};
  ASSERT_THAT(app->serverExec(ctx, form), IsOk());
  // Form fields become a JSON object in the map's key order, so "path" comes before "title". Index
  // 1 is right because the malformed request was never sent.
  EXPECT_EQ(cms.requests()[1].body, R"({"path":"/","title":"首页"})");

  kernel::tool::APIRequest list;
  list.Method = "GET";
  list.Path = "/list";
  list.Query = std::map<std::string, std::string>{{"page", "2"}, {"kw", "a b"}};
  core::Result<std::string> got = app->serverExec(ctx, list);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(*got, "[1]");
  // The query is in key order too, and the space in "a b" is encoded as a plus sign.
  EXPECT_EQ(cms.requests()[2].target, "/api/list?kw=a+b&page=2");

  tmp_.write("sites/127.0.0.1_" + std::to_string(cms.port()) + "/物料/图片/logo.png", "PNG");
  kernel::tool::APIRequest up;
  up.Method = "POST";
  up.Path = "/upload";
  up.File = "物料/图片/logo.png";
  ASSERT_THAT(app->serverExec(ctx, up), IsOk());
  EXPECT_EQ(uploaded, "logo.png=PNG");

  kernel::tool::APIRequest dl;
  dl.Method = "GET";
  dl.Path = "/file";
  dl.Download = true;
  EXPECT_EQ(*app->serverExec(ctx, dl), "RAW");
}

TEST_F(ServerExecTest, ALostLoginBecomesTheKernelsNeedLogin) {
  auto ctx = core::Context::background();
  kernel::tool::APIRequest gone;
  gone.Method = "GET";
  gone.Path = "/gone";
  ::testing::internal::CaptureStderr();
  // The 401 carries the site's own error text, which is what marks the login as lost.
  core::Result<std::string> r = app->serverExec(ctx, gone);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(r, ErrorIs(kernel::run::ErrNeedLogin));
  EXPECT_THAT(log, HasSubstr("步骤=核对登录"));
  session::State st = app->snapshot();
  // Token and account are dropped but the origin stays, so the App still knows which site it was
  // on.
  EXPECT_EQ(st.Token, "");
  EXPECT_EQ(st.Origin, cms.baseUrl());
  EXPECT_TRUE(st.Accounts.empty());
  EXPECT_THAT(shell->eventNames(), ::testing::Contains("auth-back"));
  // Without a token no request is made at all.
  size_t before = cms.requests().size();
  EXPECT_THAT(app->serverExec(ctx, gone), ErrorIs(kernel::run::ErrNeedLogin));
  EXPECT_EQ(cms.requests().size(), before);
}

TEST_F(HooksTest, LoginGoneOnlyForTheSitesOwnRefusals) {
  // The status code alone does not decide. A 403 about missing permission, a 401 without a message
  // and an error with no status all leave the token alone. These cases come first because the
  // positive one below clears it.
  EXPECT_FALSE(app->loginGone(httpx::statusError({403, "权限不足"})).has_value());
  EXPECT_FALSE(app->loginGone(httpx::statusError({401, ""}).wrap("读取页面: ")).has_value());
  EXPECT_FALSE(app->loginGone(core::Error("网络不通")).has_value());
  EXPECT_EQ(app->snapshot().Token, "tok");
  ::testing::internal::CaptureStderr();
  std::optional<core::Error> gone = app->loginGone(httpx::statusError({403, "客户账号不能进入"}));
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ(gone->message(), "登录已失效");
  EXPECT_EQ(app->snapshot().Token, "");
}

TEST_F(HooksTest, PickersAndEvents) {
  auto llm = [](std::string id, bool text, bool image, bool paint, bool vector, bool off = false) {
    session::LLM m;
    m.ID = id;
    // A blank name makes the pickers fall back to the model string, so id "see" shows up as
    // "see-model".
    m.Name = " ";
    m.Model = id + "-model";
    m.BaseURL = "https://m.example/v1";
    m.Token = "k";
    m.Text = text;
    m.Image = image;
    m.Paint = paint;
    m.Vector = vector;
    m.Off = off;
    return m;
  };
  session::State st = app->snapshot();
  st.Models = {llm("see-off", true, true, false, false, true), llm("see", true, true, false, false),
               llm("paint", false, true, true, false), llm("vec", false, false, false, true)};
  // The selected model can see but is switched off, so the picker has to pass over it.
  st.Model = "see-off";
  st.AgentModels = {{"配图", "paint"}};
  app->installState(st);
  EXPECT_EQ(app->pickVisionRemote().Name, "see-model");  // the current one is off: the first that sees
  EXPECT_TRUE(app->pickVisionRemote().Vision);
  EXPECT_EQ(app->pickPaintRemote().Name, "paint-model");
  EXPECT_THAT(app->listPaintNames(), ElementsAre("paint-model"));
  EXPECT_EQ(app->pickVectorRemote().Name, "vec-model");
  // No context size was configured, so the default for that model name applies.
  EXPECT_EQ(app->pickVectorRemote().MaxContext, kernel::llm::DefaultMaxContext("vec-model"));

  // An image reference whose file moved is still found by its name.
  tmp_.write("sites/shop.example/物料/图片/新/banner.png", "PNG!");
  kernel::llm::Remote r = app->pickVisionRemote();
  ASSERT_TRUE(r.Open);
  // The file lies in the subfolder 新, not at the path asked for.
  core::Result<std::string> img = r.Open("物料/图片/banner.png");
  ASSERT_THAT(img, IsOk());
  EXPECT_EQ(*img, "PNG!");
  // A path that climbs out of the site's folder fails instead of being searched for by name.
  EXPECT_FALSE(r.Open("../../etc/passwd").ok());

  app->onChatTool({"writefile", "running", "", ""});
  app->onChatTool({"writefile", "done", "writefile：已写入", "写文件"});
  app->onChatTool({"writefile", "failed", "writefile：失败", ""});
  app->onChatDelta("  ");
  app->onChatDelta("你好\n");
  std::vector<testing::FakeShell::Event> events = shell->events();
  std::vector<std::string> names;
  for (const auto& e : events) names.push_back(e.name);
  // A finished writefile also sends "resources", a running or failed one does not, and the blank
  // delta sends nothing. The exact match also shows that start-up and installing state raised no
  // events.
  EXPECT_THAT(names, ElementsAre("chat-tool", "chat-tool", "resources", "chat-tool", "chat-delta"));
  EXPECT_EQ(events[1].payload, R"({"name":"writefile","status":"done","line":"writefile：已写入","desc":"写文件"})");
  // The trailing newline of a delta is kept and appears escaped in the JSON payload.
  EXPECT_EQ(events.back().payload, R"("你好\n")");
}

}  // namespace
}  // namespace tevako::app
