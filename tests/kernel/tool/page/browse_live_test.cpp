// The browse tools against Debian's Chromium, run as the unprivileged test
// user, with a loopback server standing in for the preview server
// ("/file?rel=") and for outside sites.
#include <filesystem>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "browser/live.h"
#include "core/files.h"
#include "httpx/url.h"
#include "kernel/tool/page/browse.h"
#include "kernel/tool/page/browse_world.h"
#include "kernel/tool/page/fetchpage.h"
#include "kernel/tool/page_check.h"
#include "support/gate.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tevako::kernel::tool::page {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

const char* const kSitePage =
    "<!DOCTYPE html>\n"                                              // 1
    "<html><head><title>首页</title></head><body>\n"                 // 2
    "<h1 id=\"top\">欢迎光临小店</h1>\n"                              // 3
    "<img src=\"/missing.png\" alt=\"横幅\">\n"                      // 4
    "<button id=\"go\">立即购买</button>\n"                          // 5
    "<script>console.error('脚本坏了');</script>\n"                  // 6
    "</body></html>\n";                                              // 7

// Fixture that gives each test a fresh Env and a site directory of its own, so the turn's stored
// reports, failures and counts start empty. The browse world is set in the constructor and reset
// in the destructor.
class LiveBrowse : public browser::LiveBrowserTest {
 protected:
  LiveBrowse() {
    setBrowseWorldForTesting(&engine_, std::nullopt);
    env_.Dir = (tmp_.path() / "site").string();
    fs::create_directories(env_.Dir);
    env_.TurnID = "t1";
    // With vision on, the report lists screenshot paths. The full check later turns it off and
    // expects the model name below to be quoted in the notice.
    env_.ModelVision = true;
    env_.ModelName = "看图模型";
    // The preview server answers site files by their relative path.
    server_.on("GET", "/file", [this](const httplib::Request& req, httplib::Response& res) {
      // The directory is read from env_ on each request, so files written after the constructor
      // are served too. A file that can't be read becomes a 404 instead of an empty page.
      auto data = core::readFile(fs::path(env_.Dir) / req.get_param_value("rel"));
      if (!data.ok()) {
        res.status = 404;
        res.set_content("404 page not found", "text/plain");
        return;
      }
      res.set_content(*data, "text/html; charset=utf-8");
    });
    // The base ends in a slash, and the tool appends "file?rel=" with the escaped path to it.
    env_.PreviewBase = server_.url("/");
    // No favicon request shows up among the page's failed requests.
    server_.on("GET", "/favicon.ico", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    tmp_.write("site/网页/首页.html", kSitePage);
  }
  // The browse world holds a pointer to engine_, so it is cleared here, before the base class part
  // of the fixture is destroyed.
  ~LiveBrowse() override { setBrowseWorldForTesting(nullptr, std::nullopt); }

  // Builds the address a site file is expected to get. It has to match the tool's own spelling
  // exactly, because the same string is the key in BrowseSeen.
  std::string preview(const std::string& rel) { return server_.url("/file?rel=") + httpx::queryEscape(rel); }

  tevako::testing::TempDir tmp_;
  Env env_;
};

TEST_F(LiveBrowse, FullCheckReportsScreenshotsOutlineAndErrors) {
  auto report = browseCheck(&env_, {"网页/首页.html"});
  ASSERT_THAT(report, IsOk());
  const std::string address = preview("网页/首页.html");
  EXPECT_THAT(*report, StartsWith("已完成对网页的真机无头核验：" + address + "\n\n【双端视口截图】（已按受控视口截取"));
  EXPECT_THAT(*report, ContainsRegex("\n- 桌面端仿真 \\(1440×900 px\\): cache/browser/t1/t1_desktop_[^\n]*\\.png\n"));
  EXPECT_THAT(*report, HasSubstr("\n【精简语义树】（已过滤无意义 div 垃圾堆与隐藏广告，供核对交互与业务组件）:\n"));
  EXPECT_THAT(*report, ContainsRegex("heading \"欢迎光临小店\"[^\n]*lines=3-3\\]"));
  EXPECT_THAT(*report, ContainsRegex("button \"立即购买\"[^\n]*lines=5-5\\]"));
  EXPECT_THAT(*report, HasSubstr("\n【运行指标】:\n- 异常网络请求: 1 条:\n  * [GET 404] " + server_.url("/missing.png") + "\n"));
  EXPECT_THAT(*report, ContainsRegex("- 控制台 JS 报错: 1 条:\n  \\* [^\n]*脚本坏了"));
  EXPECT_EQ(env_.BrowseSeen[address], *report);
  EXPECT_EQ(env_.BrowseChecks, 1);
  bool shot = false;
  // The report pattern above covers only the desktop picture, so the mobile one is looked for on
  // disk, in the folder named after the turn.
  for (const auto& f : fs::directory_iterator(fs::path(env_.Dir) / "cache/browser/t1")) {
    shot = shot || f.path().filename().string().starts_with("t1_mobile_");
  }
  EXPECT_TRUE(shot);

  // Again in the same turn: the stored report, counted.
  EXPECT_EQ(*browseCheck(&env_, {"网页/首页.html"}), "这个网址本轮已经核验过，无需重复核验。\n" + *report);
  EXPECT_EQ(env_.BrowseChecks, 2);

  // A model without sight gets no image paths.
  env_.BrowseSeen.clear();
  // The stored report was cleared first; otherwise it would answer this call with its image paths
  // still in it. This is the third check of the turn, the last one the limit of three allows.
  env_.ModelVision = false;
  auto blind = browseCheck(&env_, {"网页/首页.html"});
  ASSERT_THAT(blind, IsOk());
  EXPECT_THAT(*blind, StartsWith("⚠️ 当前执行模型（看图模型）不具备图像感知能力，已自动切换为纯语义树与异常指标核验。\n"));
  EXPECT_THAT(*blind, HasSubstr("【双端视口截图】: 已跳过（当前模型无图像感知能力，已节约图片开销）\n\n【精简语义树】"));
  EXPECT_THAT(*blind, Not(HasSubstr("cache/browser")));
}

TEST_F(LiveBrowse, FailedStepsAreRememberedForTheTurn) {
  page("/outside", "<html><body><p>外站页面</p></body></html>");
  const std::string url = server_.url("/outside");
  auto failed = browseCheck(&env_, {"", url, "action", "", "click:#nothing"});
  EXPECT_THAT(failed, HasMessage(StartsWith("执行交互动作失败: 步骤 1 点击 [#nothing] 失败")));
  EXPECT_EQ(env_.BrowseMiss[url], failed.error().message());
  EXPECT_TRUE(failed.error().is(kErrPageCheck));
  // The failure is kept by address alone: this call has no steps and no mode, yet it is refused
  // with the first call's message.
  EXPECT_THAT(browseCheck(&env_, {"", url}),
              HasMessage("这个网址本轮已经核验失败（" + failed.error().message() + "），不要再打开"));
}

TEST_F(LiveBrowse, RenderedTextIncludesWhatScriptsWrite) {
  page("/prices",
       "<html><head><title>价目 &amp; 套餐</title></head><body><div id=t></div>"
       "<script>document.getElementById('t').innerHTML='<table><tr><td>基础版</td><td>99 元</td></tr></table>';"
       "</script></body></html>");
  const std::string url = server_.url("/prices");
  auto text = FetchPage(&env_, url, "");
  ASSERT_THAT(text, IsOk());
  // The title appears twice, once as its own heading line and once as the first line of the text,
  // with the entity decoded. Each table cell ends up on a line of its own.
  EXPECT_EQ(*text, "已打开 " + url + "\n标题：价目 & 套餐\n价目 & 套餐\n基础版\n99 元");

  // The managed site's own host (any port) gets the note in front.
  env_.BrowseSeen.clear();
  // Scheme and port both differ from the test server's, so only the host can make the two count as
  // the same site.
  env_.SiteOrigin = "https://127.0.0.1:1/";
  auto own = browseCheck(&env_, {"", url, "text"});
  ASSERT_THAT(own, IsOk());
  EXPECT_THAT(*own, StartsWith("说明：这是本站前台渲染，不是后台数据。报价 uuid、订单、知识库、页面列表须用服务器接口，不要从这段正文取值。\n已打开 "));
  // Neither text reading above was counted, so the limit on checks applies to the other modes.
  EXPECT_EQ(env_.BrowseChecks, 0);

  auto markup = FetchPage(&env_, url, "html");
  ASSERT_THAT(markup, IsOk());
  EXPECT_THAT(*markup, AllOf(StartsWith("已读取 " + url + "\n<html>"), HasSubstr("<td>99 元</td>")));
}

TEST_F(LiveBrowse, PagesWithoutTextOrThatHangFail) {
  // The body holds nothing but a script, and script source does not count as readable text.
  page("/empty", "<html><body><script>var x = 1;</script></body></html>");
  const std::string url = server_.url("/empty");
  EXPECT_THAT(browseCheck(&env_, {"", url, "text"}), HasMessage("页面没有可读正文"));
  EXPECT_EQ(env_.BrowseMiss[url], "页面没有可读正文");
  // Text mode words the repeated refusal differently from a check, but both quote the same stored
  // message.
  EXPECT_THAT(browseCheck(&env_, {"", url, "text"}), HasMessage("这个网址本轮已经失败过（页面没有可读正文），不要再打开"));

  // The server holds the answer until the test is done with it; the hold
  // shares only what outlives this body.
  auto gate = std::make_shared<tevako::testing::Gate>();
  server_.on("GET", "/hang", [gate](const httplib::Request&, httplib::Response& res) {
    gate->wait();
    res.set_content("<p>too late</p>", "text/html");
  });
  // The handler thread stays blocked in wait() until the gate opens, so the gate has to open
  // however this body ends.
  tevako::testing::OpenAtEnd openAtEnd{gate};
  // The turn has a few seconds left: the reading ends with it.
  env_.Ctx = core::Context::background().withTimeout(std::chrono::seconds(6));
  const std::string hang = server_.url("/hang");
  EXPECT_THAT(browseCheck(&env_, {"", hang, "text"}), HasMessage("打开网页超时"));
  // A timeout is stored like any other failure of the page, so the address is not opened again in
  // this turn.
  EXPECT_EQ(env_.BrowseMiss[hang], "打开网页超时");
}

}  // namespace
}  // namespace tevako::kernel::tool::page
