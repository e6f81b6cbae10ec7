/*
 * Tests reading a page by plain HTTP, and what a caller gets when the browser can't be used. Local
 * servers supply the pages. Direct calls show the static reader's handling of missing pages, long
 * bodies and redirects, while calls through FetchPage go through the address rules and the limit
 * per address, try the browser, and in text or html mode turn to the static reader. The merge
 * tests pin how the two outcomes are worded together.
 */
#include "kernel/tool/page/fetchpage.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "browser/engine.h"
#include "kernel/tool/page/browse_world.h"
#include "kernel/tool/page_check.h"
#include "support/fake_server.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tevako::kernel::tool::page {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using tevako::testing::FakeServer;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// The body is captured by value because the server keeps the handler long after this call has
// returned.
httplib::Server::Handler html(std::string body, int status = 200) {
  return [body, status](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, "text/html; charset=utf-8");
  };
}

// Has 44 characters, just over the 40 that fetchHTTPUseful asks for. Shortening it would make the
// static answers in these tests count as unreadable.
const std::string kLongText = "这是一段足够长的静态正文，用来说明页面里确实有可读的内容，而不是空壳。页面内容完整可读。";

// The static fetch, with a browser engine that finds no browser, so the
// browser modes fail at once and the static fall-back answers.
class StaticFetch : public tevako::testing::TempDirTest {
 protected:
  // The world is given a pointer to noBrowser_ and HTTP settings that accept the test CA, which
  // the HTTPS server in the redirect test needs.
  StaticFetch() : noBrowser_(noBrowserOptions()) {
    httpx::Settings s;
    s.caFile = tevako::testing::testCa().caCertPath;
    setBrowseWorldForTesting(&noBrowser_, s);
    env_.Dir = (tmp_.path() / "site").string();
    std::filesystem::create_directories(env_.Dir);
  }
  // The body of a destructor runs before the members are destroyed, so the world lets go of
  // noBrowser_ while it still exists.
  ~StaticFetch() override { setBrowseWorldForTesting(nullptr, std::nullopt); }

  static browser::EngineOptions noBrowserOptions() {
    browser::EngineOptions o;
    // An empty list means no browser was found, so the outcome does not depend on what the machine
    // has installed.
    o.detect = [] { return std::vector<std::string>{}; };
    return o;
  }

  browser::Engine noBrowser_;
  Env env_;
  FakeServer srv_;
};

TEST_F(StaticFetch, NotFoundIsTriedOnceWithTheSlashToggled) {
  srv_.on("GET", "/a", html("<p>" + kLongText + "</p>"));
  srv_.on("GET", "/b/", html("<p>B</p>"));
  srv_.on("GET", "/c/", html("oops", 500));

  auto a = fetchHTTP(&env_, srv_.url("/a/?q=1"), false);
  ASSERT_THAT(a, IsOk());
  // Only "/a" is served, so "/a/?q=1" gives a 404 and is tried again as "/a?q=1". The query is
  // kept, and the heading names the address that answered.
  EXPECT_EQ(*a, "已读取 " + srv_.url("/a?q=1") + "\n" + kLongText);
  EXPECT_EQ(*fetchHTTP(&env_, srv_.url("/b"), true), "已读取 " + srv_.url("/b/") + "\n<p>B</p>");
  // A retry that fails otherwise leaves the 404; the root is not retried.
  EXPECT_THAT(fetchHTTP(&env_, srv_.url("/c"), false), HasMessage("HTTP 404 " + srv_.url("/c")));
  const size_t before = srv_.requests().size();
  EXPECT_THAT(fetchHTTP(&env_, srv_.url("/"), false), HasMessage("HTTP 404 " + srv_.url("/")));
  // Exactly one more request shows that the root was not tried a second time.
  EXPECT_EQ(srv_.requests().size(), before + 1);
  EXPECT_EQ(srv_.requests().back().header("Accept"), "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
  EXPECT_THAT(srv_.requests().back().header("User-Agent"), StartsWith("Mozilla/5.0 (Windows NT 10.0; Win64; x64)"));
}

TEST_F(StaticFetch, LongBodiesAreCutOrSpilled) {
  std::string many;
  // The 300 paragraphs make 4690 characters of markup but only about 2890 of text, so the two
  // readings below take different paths: the text is cut and ends in an ellipsis, while the markup
  // goes to a file.
  for (int i = 0; i < 300; ++i) many += "<p>第" + std::to_string(i) + "段正文内容</p>";
  srv_.on("GET", "/many", html(many));
  auto text = fetchHTTP(&env_, srv_.url("/many"), false);
  ASSERT_THAT(text, IsOk());
  EXPECT_THAT(*text, StartsWith("已读取 " + srv_.url("/many") + "\n第0段正文内容\n"));
  EXPECT_THAT(*text, ::testing::EndsWith("…"));
  // The raw markup is longer than 4000 characters: a file card, no heading.
  auto raw = fetchHTTP(&env_, srv_.url("/many"), true);
  ASSERT_THAT(raw, IsOk());
  EXPECT_THAT(*raw, ::testing::Not(StartsWith("已读取 ")));

  // Past 2 MiB the body is cut, which is not an error.
  srv_.on("GET", "/huge", html("<p>" + kLongText + "</p>" + std::string(3 * 1024 * 1024, 'x')));
  ASSERT_THAT(fetchHTTP(&env_, srv_.url("/huge"), false), IsOk());
}

TEST_F(StaticFetch, RedirectsNeverLeaveTheOrigin) {
  FakeServer plain;
  plain.on("GET", "/landed", html("<p>" + kLongText + "</p>"));
  FakeServer secure(FakeServer::Scheme::kHttps);
  secure.on("GET", "/start", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(plain.url("/landed"), 302);
  });
  secure.on("GET", "/here", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/landed", 302); });
  secure.on("GET", "/landed", html("<p>" + kLongText + "</p>"));
  // The target differs in scheme and port, so the redirect is not followed and the 302 itself
  // becomes the error, with the address first asked for.
  EXPECT_THAT(fetchHTTP(&env_, secure.url("/start"), false), HasMessage("HTTP 302 " + secure.url("/start")));
  // The error alone would not prove that the other server was left alone; its empty request list
  // does.
  EXPECT_TRUE(plain.requests().empty());
  // A redirect within the same origin is followed, and the heading shows where it ended.
  EXPECT_EQ(*fetchHTTP(&env_, secure.url("/here"), false), "已读取 " + secure.url("/landed") + "\n" + kLongText);
}

TEST_F(StaticFetch, FetchPageRefusalsAndTheLimitPerURL) {
  EXPECT_THAT(FetchPage(&env_, "  ", ""), HasMessage("url 不能为空"));
  // No preview base is set at this point, so a relative path has nothing to be joined to.
  EXPECT_THAT(FetchPage(&env_, "网页/a.html", ""),
              HasMessage("url 无效：网页/a.html 不是完整的 http(s) 地址，也没有本站预览地址可以拼接"));
  EXPECT_THAT(FetchPage(&env_, "file:///etc/passwd", ""), HasMessage("只打开 http 或 https 网页"));
  EXPECT_THAT(FetchPage(&env_, "javascript:alert(1)", ""), HasMessage("只打开 http 或 https 网页"));
  EXPECT_THAT(FetchPage(nullptr, "https://example.com", ""), HasMessage("执行环境为空"));

  srv_.on("GET", "/p", html("<p>" + kLongText + "</p>"));
  const std::string url = srv_.url("/p");
  // The count is kept per trimmed address and not per mode: three different modes use up the three
  // calls.
  for (const char* mode : {"text", "HTML", ""}) {
    SCOPED_TRACE(mode);
    ASSERT_THAT(FetchPage(&env_, " " + url + " ", mode), IsOk());
  }
  EXPECT_THAT(FetchPage(&env_, url, "text"),
              HasMessage("被拒（fetchpage_limit）：同一网址本轮 fetchpage 已达 3 次。可以怎么做：复用已有结果或换地址"));
  // The refused fourth call is not added to the count.
  EXPECT_EQ(env_.FetchSeen[url], 3);
}

TEST_F(StaticFetch, BrowserFailureFallsBackToTheStaticSourceOrMergesTheErrors) {
  srv_.on("GET", "/p", html("<p>" + kLongText + "</p>"));
  srv_.on("GET", "/js", html("<p>Please enable JavaScript to view this page, it is required here.</p>"));
  srv_.on("GET", "/short", html("<p>短</p>"));
  // With a base set, both "/p" and "js" become full addresses on the test server.
  env_.PreviewBase = srv_.baseUrl() + "/";

  auto text = FetchPage(&env_, "/p", "text");
  ASSERT_THAT(text, IsOk());
  EXPECT_THAT(*text, StartsWith("无头浏览器未打开（获取浏览器环境失败: 本机未检测到可用的 Microsoft Edge 或 Google Chrome 浏览器"));
  EXPECT_THAT(*text, HasSubstr("），以下仅为静态源码，动态价格/机型可能不在其中。不要改猜接口路径。\n已读取 " +
                               srv_.url("/p") + "\n" + kLongText));
  // The browser's failure is remembered for the address even though the static answer was
  // delivered.
  EXPECT_THAT(env_.BrowseMiss[srv_.url("/p")], StartsWith("获取浏览器环境失败"));
  // A browser that cannot start is no failure of the page.
  auto view = FetchPage(&env_, "/other", "view");
  // View mode needs a real browser, so the static source does not stand in for it and the
  // browser's own error comes back.
  EXPECT_THAT(view, HasMessage(StartsWith("获取浏览器环境失败")));
  EXPECT_FALSE(view.error().is(kErrPageCheck));

  // Both pages answer with status 200 but are not usable: one only asks for JavaScript, the other
  // has a single character of text. The result is therefore an error that names both attempts.
  for (const char* path : {"js", "short"}) {
    SCOPED_TRACE(path);
    auto out = FetchPage(&env_, path, "text");
    EXPECT_THAT(out, HasMessage(HasSubstr("；静态请求没有可读正文。不要改猜路径或接口；修好浏览器后对同一 url 再调 fetchpage")));
    EXPECT_THAT(out, HasMessage(StartsWith("无头浏览器：获取浏览器环境失败")));
  }
  EXPECT_THAT(FetchPage(&env_, "missing", "html"), HasMessage(HasSubstr("；静态请求：HTTP 404 " + srv_.url("/missing"))));
}

TEST(MergeFetchResult, Headings) {
  Env env;
  const std::string body = "已读取 https://x.test/\n" + kLongText;
  // The last two arguments are the browser's error and the static reader's error, null where there
  // was none. With neither set, a heading marks the body as static source, and the body keeps its
  // own heading below it.
  EXPECT_EQ(*mergeFetchResult(&env, "https://x.test/", body, nullptr, nullptr),
            "已读取 https://x.test/（静态源码）\n" + body);
  const core::Error browserErr("打开网页超时");
  EXPECT_THAT(*mergeFetchResult(&env, "https://x.test/", body, &browserErr, nullptr), StartsWith("无头浏览器未打开（打开网页超时）"));
  const core::Error staticErr("HTTP 500 https://x.test/");
  // Without a browser error the message starts directly with the static part.
  EXPECT_THAT(mergeFetchResult(&env, "https://x.test/", "", nullptr, &staticErr),
              HasMessage("静态请求：HTTP 500 https://x.test/。不要改猜路径或接口；修好浏览器后对同一 url 再调 fetchpage"));
}

TEST(AltSlashURL, Table) {
  // A path without a closing slash gets one, and a path with several loses them all; query and
  // fragment stay. The root, an address without a path and one that does not parse give an empty
  // string, meaning there is nothing to try.
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"https://a.test/x", "https://a.test/x/"},
      {"https://a.test/x///?q=1#f", "https://a.test/x?q=1#f"},
      {"https://a.test/", ""},
      {"https://a.test", ""},
      {"https://a.test/a b", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(altSlashURL(r.in), r.out);
  }
}

TEST(FetchHTTPUseful, LengthAndJavascriptNotice) {
  EXPECT_TRUE(fetchHTTPUseful(std::string(40, 'a')));
  // Outer blanks are trimmed before counting, so 39 letters with four blanks stay below the limit
  // of 40.
  EXPECT_FALSE(fetchHTTPUseful("  " + std::string(39, 'a') + "  "));
  // The text is 67 characters long, so it is the JavaScript notice that makes it useless, not its
  // length.
  EXPECT_FALSE(fetchHTTPUseful(std::string(50, 'a') + "Enable JavaScript"));
  EXPECT_TRUE(fetchHTTPUseful(kLongText));
}

}  // namespace
}  // namespace tevako::kernel::tool::page
