/*
 * Pins the text that the login pages show and the address built for the provider's login page. The
 * tests build Profile values in place, in the field order subject, name, picture, email, phone,
 * hand them to the page builders and look for fragments of the returned HTML. The URL tests
 * compare whole strings, and an empty string stands for a refused input. The tests share no state
 * and can run in any order.
 */
#include "identity/pages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tevako::identity {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(Account, HasAccountAndDisplayName) {
  struct Row {
    const char* name;
    Profile p;
    bool has;
    const char* display;
  };
  // The rows walk the fallback: name, email, phone, subject. Values are trimmed, so a name of one
  // blank counts as empty and the email takes over. A picture alone makes no account.
  const Row rows[] = {
      {"name first", {"s", " Ann ", "", "a@x", "1"}, true, "Ann"},
      {"email next", {"s", " ", "", " a@x ", "1"}, true, "a@x"},
      {"phone next", {"s", "", "", "", " 138 "}, true, "138"},
      {"subject last", {" sub-1 ", "", "", "", ""}, true, "sub-1"},
      {"picture only", {"", "", "https://p/x.png", "", ""}, false, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LoginOpt opt{row.p, "id-token"};
    EXPECT_EQ(opt.HasAccount(), row.has);
    EXPECT_EQ(row.p.DisplayName(), row.display);
  }
}

TEST(Chooser, ShowsTheRememberedAccount) {
  // The ID token travels in the option beside the profile; the last check of this group keeps it
  // out of the page.
  std::string subOnly = renderChooserHTML({{"sub-42", "", "", "", ""}, "hint-secret"});
  EXPECT_THAT(subOnly, HasSubstr("sub-42<span class=\"tag\">上次登录</span>"));
  EXPECT_THAT(subOnly, HasSubstr("已保存在本机安全会话"));
  EXPECT_THAT(subOnly, HasSubstr("href=\"/continue\">使用该账号"));
  EXPECT_THAT(subOnly, HasSubstr("href=\"/switch\">登录其他账号"));
  EXPECT_THAT(subOnly, Not(HasSubstr("hint-secret")));

  // With the email as the title, the phone fills the line below it. Without a phone that line
  // falls back to the saved-session text.
  std::string byEmail = renderChooserHTML({{"s", "", "", "ann@example.com", "13800000000"}, ""});
  EXPECT_THAT(byEmail, HasSubstr(">ann@example.com<span"));
  EXPECT_THAT(byEmail, HasSubstr("<div class=\"sub\">13800000000</div>"));
  std::string emailOnly = renderChooserHTML({{"s", "", "", "ann@example.com", ""}, ""});
  EXPECT_THAT(emailOnly, HasSubstr("<div class=\"sub\">已保存在本机安全会话</div>"));

  std::string none = renderChooserHTML({{"", "", "https://pic", "", ""}, ""});
  EXPECT_THAT(none, HasSubstr("继续登录"));
  EXPECT_THAT(none, Not(HasSubstr("使用该账号")));
  EXPECT_THAT(none, HasSubstr("授权完成后页面将自动关闭并返回桌面客户端。"));
}

TEST(Chooser, AvatarAndEscaping) {
  EXPECT_THAT(renderChooserHTML({{"s", "张三", "", "", ""}, ""}), HasSubstr("aria-hidden=\"true\">张</div>"));
  // The avatar letter is cut from the raw name and escaped afterwards. Cutting the escaped text
  // would leave a bare ampersand.
  std::string markup = renderChooserHTML({{"s", "<b>x</b>", "", "", ""}, ""});
  EXPECT_THAT(markup, HasSubstr("aria-hidden=\"true\">&lt;</div>"));
  EXPECT_THAT(markup, HasSubstr("&lt;b&gt;x&lt;/b&gt;"));
  EXPECT_THAT(markup, Not(HasSubstr("<b>x")));
  std::string pic = renderChooserHTML({{"s", "A", "https://p/a.png?x=\"'", "", ""}, ""});
  EXPECT_THAT(pic, HasSubstr("<img class=\"avatar\" src=\"https://p/a.png?x=&#34;&#39;\" alt=\"\">"));
}

TEST(SSOLoginURL, BuildsAPathOnTheProvider) {
  // The authorize path and query become one query value, so escapes already in them are escaped
  // again: s%20t turns into s%2520t.
  EXPECT_EQ(buildSSOLoginURL("https://id.example/", "https://id.example/oauth/authorize?client_id=c&state=s%20t"),
            "https://id.example/sso/login?type=redirect&url=%2Foauth%2Fauthorize%3Fclient_id%3Dc%26state%3Ds%2520t");
  EXPECT_EQ(buildSSOLoginURL("https://id.example/base//", "https://id.example/auth"),
            "https://id.example/base/sso/login?type=redirect&url=%2Fauth");
  // No path, a blank in the host, and a path starting with two slashes, which a browser would read
  // as another host.
  for (const char* auth : {"https://id.example", "https://exa mple/x", "https://id.example//evil.example/x"}) {
    SCOPED_TRACE(auth);
    EXPECT_EQ(buildSSOLoginURL("https://id.example", auth), "");
  }
  EXPECT_EQ(buildSSOLoginURL("  ", "https://id.example/auth"), "");
}

TEST(WaitingPage, AsksForARefreshEverySecond) {
  httpx::LoopbackReply reply;
  serveWaitingPage(reply);
  EXPECT_EQ(reply.status, 200);
  // This header makes the browser load the page again after one second.
  EXPECT_EQ(httpx::headerValue(reply.headers, "Refresh"), "1");
  EXPECT_EQ(httpx::headerValue(reply.headers, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_THAT(reply.body, HasSubstr("正在连接登录服务…"));
  EXPECT_THAT(reply.body, Not(HasSubstr("<title>")));
}

}  // namespace
}  // namespace tevako::identity
