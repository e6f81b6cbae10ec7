/*
 * Turns a URL into readable text by loading it in a browser session and reducing the rendered
 * markup. browseCheckTextMode drives the path: it looks the URL up in the Env's maps, gets the
 * markup from dumpTextWithSession, passes it to pageText, then masks the assembled reply before
 * storing and returning it. The maps are keyed by the URL exactly as given, so two spellings of
 * one address count as two pages.
 */
#include "kernel/tool/page/page_text.h"

#include <memory>
#include <vector>

#include "browser/action.h"
#include "browser/session.h"
#include "core/regex.h"
#include "core/text.h"
#include "httpx/url.h"
#include "kernel/text/strings.h"
#include "kernel/tool/page/browse_world.h"
#include "kernel/tool/tables.h"

namespace tevako::kernel::tool::page {

namespace {

using core::text::trim;

// Waits for the root element and reads its markup; bounded by the session.
constexpr const char* kRootMarkupScript = R"JS((async () => {
  for (;;) {
    const root = document.querySelector('html');
    if (root) return root.outerHTML;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
})())JS";

// What a script puts on the page shows after it has run; the pause lets
// late content arrive before the markup is read.
constexpr std::chrono::seconds kScriptSettle{4};

// Gives "" for text that does not parse, so a caller has to rule out "" before comparing two
// hosts.
std::string hostOf(std::string_view text) {
  auto u = httpx::parseUrl(text);
  if (!u.ok()) return "";
  return core::text::lowerAscii(u->host);
}

}  // namespace

std::string stripTags(std::string_view markup) {
  // Tags go before entities are decoded: the other way round, a literal "&lt;b&gt;" in the page's
  // text would become "<b>" and be removed as a tag.
  std::string s = core::replaceAll(tables().PageTag, markup, "\n");
  s = text::replaceAll(s, "&nbsp;", " ");
  s = text::replaceAll(s, "&amp;", "&");
  s = text::replaceAll(s, "&lt;", "<");
  s = text::replaceAll(s, "&gt;", ">");
  return text::replaceAll(s, "&quot;", "\"");
}

PageText pageText(std::string_view markup) {
  PageText out;
  if (auto m = core::find(tables().PageTitle, markup)) out.title = std::string(trim(stripTags((*m)[1])));
  // Scripts and styles have to go before stripTags, which takes away only the tags and would leave
  // their code behind as page text.
  std::string s = core::replaceAll(tables().PageScript, markup, " ");
  s = core::replaceAll(tables().PageStyle, s, " ");
  s = text::replaceAll(stripTags(s), "\u00a0", " ");
  s = core::replaceAll(tables().PageBlanks, s, " ");
  std::vector<std::string> lines;
  for (const std::string& line : text::split(s, "\n")) {
    if (std::string_view t = trim(line); !t.empty()) lines.emplace_back(t);
  }
  out.text = std::string(trim(text::join(lines, "\n")));
  return out;
}

bool sameSiteOrigin(std::string_view siteOrigin, std::string_view url) {
  std::string_view origin = trim(siteOrigin);
  while (origin.ends_with('/')) origin.remove_suffix(1);
  const std::string a = hostOf(origin);
  const std::string b = hostOf(trim(url));
  // Without the empty checks two addresses that both fail to parse would compare as the same site.
  return !a.empty() && !b.empty() && a == b;
}

core::Result<std::string> dumpTextWithSession(const core::Context& ctx, const std::string& url) {
  TEVAKO_ASSIGN_OR_RETURN(std::unique_ptr<browser::Session> s,
                          browser::NewSession(ctx, kTextReadTimeout, browseEngine()));
  // Declared after the session pointer and so destroyed before it: Close runs on each return path
  // below while the session still exists.
  struct Closer {
    browser::Session& s;
    ~Closer() { s.Close(); }
  } closer{*s};
  if (core::Status st = s->Navigate(url); !st.ok()) {
    // An ended context usually makes the navigation fail as well, so it is tested first and
    // reported as a timeout rather than as a navigation error.
    if (ctx.done()) return core::Error("打开网页超时");
    return st.error().wrap("打开网页失败: ");
  }
  // Starts out as an error, so a failed pause ends in the same check below as markup that could
  // not be read.
  core::Result<nlohmann::json> markup = core::Error("打开网页失败");
  if (core::Status paused = s->Pause(kScriptSettle); paused.ok()) markup = s->Evaluate(kRootMarkupScript);
  if (ctx.done()) return core::Error("打开网页超时");
  // The order matters: is_string has to hold before get<std::string>, which throws for another
  // JSON type.
  if (!markup.ok() || !markup->is_string() || trim(markup->get<std::string>()).empty()) {
    return core::Error("打开网页失败");
  }
  return markup->get<std::string>();
}

core::Result<std::string> browseCheckTextMode(Env* e, std::string_view url, std::string_view actions,
                                              std::string_view) {
  const std::string key(url);
  if (e) {
    // Actions bypass this remembered answer, but a remembered failure below still ends the call.
    if (auto seen = e->BrowseSeen.find(key); seen != e->BrowseSeen.end() && actions.empty()) {
      return "这个网址本轮已经打开过，不要再打开。\n" + seen->second;
    }
    if (auto miss = e->BrowseMiss.find(key); miss != e->BrowseMiss.end()) {
      return core::Error("这个网址本轮已经失败过（" + miss->second + "），不要再打开");
    }
  }
  auto fail = [&](core::Error err) -> core::Error {
    if (e) e->BrowseMiss[key] = err.message();
    return err;
  };
  core::Result<std::string> markup = dumpTextWithSession(ctx(e).withTimeout(kTextReadTimeout), key);
  if (!markup.ok()) return fail(markup.error());
  const PageText page = pageText(*markup);
  if (trim(page.text).empty()) return fail(core::Error("页面没有可读正文"));
  std::string out = "已打开 " + key + (page.title.empty() ? "\n" : "\n标题：" + page.title + "\n") + page.text;
  if (e && sameSiteOrigin(e->SiteOrigin, key)) {
    // Added before the result is stored, so a repeated call for the same URL gives the note again.
    out = "说明：这是本站前台渲染，不是后台数据。报价 uuid、订单、知识库、页面列表须用服务器接口，不要从这段正文取值。\n" +
          out;
  }
  // Runs on the whole reply, URL and title included, and before the store, so BrowseSeen holds the
  // masked form.
  out = browser::SanitizeLog(out);
  if (e) e->BrowseSeen[key] = out;
  return out;
}

}  // namespace tevako::kernel::tool::page
