/*
 * Builds the HTML that the loopback server shows before the browser leaves for the provider, and
 * the URL behind the account switch. The functions keep no state: the chooser is rendered from a
 * LoginOpt, the waiting page is written straight into a reply, and buildSSOLoginURL reports
 * failure as an empty string, which its caller takes as a sign to use the plain authorisation URL.
 */
#include "identity/pages.h"

#include <fmt/format.h>

#include "core/text.h"
#include "httpx/loopback_page.h"
#include "httpx/url.h"

namespace tevako::identity {

using httpx::htmlEscape;

std::string buildSSOLoginURL(std::string_view rawIssuer, std::string_view authURL) {
  std::string issuer(core::text::trim(rawIssuer));
  while (!issuer.empty() && issuer.back() == '/') issuer.pop_back();
  if (issuer.empty()) return "";
  auto auth = httpx::parseUrl(core::text::trim(authURL));
  if (!auth.ok() || auth->rawPath.empty()) return "";
  // Scheme and host are dropped and only path and query are passed on, such as
  // "/authorize?client_id=x", so the login page continues on its own host.
  std::string target = auth->path();
  if (!auth->rawQuery.empty()) target += "?" + auth->rawQuery;
  // A target that begins with "//" would be read by a browser as another host's address, so it is
  // refused along with relative paths.
  if (target.empty() || target[0] != '/' || target.rfind("//", 0) == 0) return "";
  auto login = httpx::parseUrl(issuer + "/sso/login");
  if (!login.ok()) return "";
  httpx::Query q = httpx::parseQuery(login->rawQuery);
  q["type"] = {"redirect"};
  q["url"] = {target};
  login->rawQuery = httpx::encodeQuery(q);
  login->hasQuery = true;
  return login->toString();
}

std::string initialOf(const Profile& p) {
  std::string name = p.DisplayName();
  if (name.empty()) return "?";
  size_t pos = 0;
  std::string first;
  // Takes one decoded character and not the first byte, so a Chinese name gives a whole character
  // and the page stays valid UTF-8.
  core::text::append(first, core::text::decode(name, pos));
  return first;
}

std::string renderChooserHTML(const LoginOpt& opt) {
  // Escaped once here; the uses below insert it as it is, since escaping again would show the
  // entities as text.
  std::string brand = htmlEscape(httpx::brandName());
  std::string out;
  out += "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += fmt::format("<title>{} 登录</title>\n", brand);
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += httpx::loopbackStyleSheet();
  out += "\n</head>\n<body>\n<div class=\"card\">\n";
  out += httpx::loopbackBadge();
  out += fmt::format("\n<h1>登录 {}</h1>\n", brand);
  if (opt.HasAccount()) {
    const Profile& p = opt.LastProfile;
    std::string display = p.DisplayName();
    out += "<p class=\"desc\">本机记得上次使用的账号。确认后将完成授权并自动同步至客户端；您也可以切换其他账号。</p>\n";
    out += "<div class=\"account\">\n";
    std::string picture(core::text::trim(p.Picture));
    // A blank picture falls back to the initial, which avoids an <img> with an empty source.
    if (!picture.empty()) {
      out += fmt::format("<img class=\"avatar\" src=\"{}\" alt=\"\">\n", htmlEscape(picture));
    } else {
      out += fmt::format("<div class=\"avatar initial\" aria-hidden=\"true\">{}</div>\n", htmlEscape(initialOf(p)));
    }
    std::string email(core::text::trim(p.Email));
    std::string phone(core::text::trim(p.Phone));
    std::string secondary = "已保存在本机安全会话";
    // The second line must not repeat the first. If the name is blank, `display` is already the
    // email, so the phone is shown; with no phone either, the fixed text stays.
    if (!email.empty() && email != display) {
      secondary = email;
    } else if (!phone.empty() && phone != display) {
      secondary = phone;
    }
    out += fmt::format(
        "<div class=\"who\"><div class=\"name\">{}<span class=\"tag\">上次登录</span></div>"
        "<div class=\"sub\">{}</div></div>\n",
        htmlEscape(display), htmlEscape(secondary));
    out += "</div>\n<div class=\"actions\">\n";
    out += "<a class=\"btn primary\" href=\"/continue\">使用该账号</a>\n";
  } else {
    out += fmt::format(
        "<p class=\"desc\">接下来将带您前往 {} 统一身份服务（Identity）完成安全授权。</p>\n"
        "<div class=\"actions\">\n<a class=\"btn primary\" href=\"/continue\">继续登录</a>\n",
        brand);
  }
  // Both branches leave the "actions" div open for this link, and the </div> here closes it. A new
  // branch must do the same.
  out += "<a class=\"btn secondary\" href=\"/switch\">登录其他账号</a>\n</div>\n";
  out += "<p class=\"hint\">授权完成后页面将自动关闭并返回桌面客户端。</p>\n";
  out += "</div>\n</body>\n</html>\n";
  return out;
}

void serveWaitingPage(httpx::LoopbackReply& reply) {
  reply.status = 200;
  // The Refresh header makes the browser ask for the same path again after one second, so the page
  // needs no script to notice that discovery has finished.
  reply.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Refresh", "1"}};
  reply.body = "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n";
  reply.body += httpx::loopbackStyleSheet();
  reply.body +=
      "\n</head>\n<body>\n<div class=\"card result\">\n<div class=\"spinner\"></div>\n"
      "<h1>正在连接</h1>\n<p class=\"desc\">正在连接登录服务…</p>\n</div>\n</body>\n</html>\n";
}

}  // namespace tevako::identity
