/*
 * Finds which area of a site a text is about and weighs recall scores by it. A scope written at
 * the start of the text wins; otherwise inferScope goes from site targets to topic keywords and
 * ends at "site". Written scopes pass through canonicalizeScope, so aliases in either language
 * compare equal. The functions share only constant tables, and the order of their tests decides
 * the result when a text matches several.
 */
#include "kernel/memory/scope.h"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "core/text.h"
#include "kernel/text/intent.h"
#include "kernel/text/strings.h"
#include "kernel/text/words.h"

namespace tevako::kernel::memory {

using namespace text;

namespace {

using text::contains;

// Matched against the whole lower-cased scope, not parts of it: "报价" becomes "price", but "报价单"
// stays as it is. Keys must therefore be lower-case, and the array size has to grow with each new
// pair.
constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kScopeAliases{{
    {"quote", "price"},   {"price", "price"},     {"cost", "price"},   {"报价", "price"},   {"价格", "price"},
    {"单价", "price"},    {"费用", "price"},      {"style", "style"},  {"theme", "style"},  {"风格", "style"},
    {"配色", "style"},    {"色调", "style"},      {"contact", "contact"}, {"copy", "contact"}, {"联系", "contact"},
    {"电话", "contact"},  {"nav", "nav"},         {"menu", "nav"},     {"导航", "nav"},     {"菜单", "nav"},
    {"tech", "tech"},     {"技术", "tech"},       {"publish", "publish"}, {"发布", "publish"}, {"site", "site"},
    {"全站", "site"},     {"全局", "site"},
}};

// Compares the prefix as written, so it expects a scope that is already lower-case.
bool isPagePath(std::string_view s) { return s.starts_with("page:") || s.starts_with("path:"); }

// The scope between an opening and a closing bracket at the start of `t`,
// when there is at least one byte between them and it is not empty once
// made canonical.
std::optional<WrittenScope> bracketed(std::string_view t, std::string_view open, std::string_view close) {
  // Offsets are in bytes and come from the bracket arguments, which lets the multi-byte "【" share
  // this code with "[". "[报价] 改成 99" gives scope "price" and rest "改成 99".
  if (!t.starts_with(open)) return std::nullopt;
  size_t end = t.find(close, open.size());
  if (end == std::string_view::npos || end == open.size()) return std::nullopt;
  std::string scope = canonicalizeScope(t.substr(open.size(), end - open.size()));
  if (scope.empty()) return std::nullopt;
  return WrittenScope{scope, text::trimmed(t.substr(end + close.size()))};
}

}  // namespace

// Applying it twice gives the same result as once, so stored and freshly written scopes can both
// be passed. "Page:About" becomes "page:about页", and a second pass finds the ending already there.
std::string canonicalizeScope(std::string_view text) {
  std::string s = core::text::lower(core::text::trim(text));
  if (s.empty()) return s;
  if (s.starts_with("page:")) {
    if (!s.ends_with("页")) s += "页";
    return s;
  }
  if (s.starts_with("path:")) return text::replaceAll(s, "\\", "/");
  for (const auto& [alias, canon] : kScopeAliases) {
    if (s == alias) return std::string(canon);
  }
  return s;
}

WrittenScope extractScope(std::string_view text) {
  std::string_view t = core::text::trim(text);
  if (t.empty()) return {};
  if (auto w = bracketed(t, "[", "]")) return *w;
  if (auto w = bracketed(t, "【", "】")) return *w;
  std::string low = core::text::lower(t);
  for (std::string_view prefix : {"scope:", "scope：", "domain:", "domain：", "标签:", "标签："}) {
    // Lower-casing leaves these prefixes and the ASCII text before the
    // first non-ASCII character at the same bytes, so the prefix length
    // holds for `t` too.
    if (!low.starts_with(prefix)) continue;
    std::string_view after = t.substr(prefix.size());
    size_t blank = after.find(' ');
    // With no blank, everything after the prefix is the scope: "scope:报价" gives "price" and an
    // empty rest.
    if (blank == std::string_view::npos) return {canonicalizeScope(after), ""};
    return {canonicalizeScope(after.substr(0, blank)), text::trimmed(after.substr(blank + 1))};
  }
  return {"", std::string(t)};
}

// Both sides are made canonical here, so callers may pass raw words: "quote" and "报价" both become
// "price" and match.
bool scopesCompatible(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return true;
  return canonicalizeScope(a) == canonicalizeScope(b);
}

// The first hit wins, so the order matters: "导航里的电话" is "copy", because the phone word is tested
// before the navigation word. English keywords are looked up in the lower-cased copy.
std::string memoryDomain(std::string_view text) {
  std::string low = core::text::lower(text);
  if (contains(low, "quote") || contains(low, "uuid") || contains(text, "报价")) return "quote";
  if (anyWordIn(text, std::array{"电话", "页眉", "页脚", "口号"})) return "copy";
  if (contains(low, "nav") || contains(text, "导航") || contains(text, "菜单")) return "nav";
  if (contains(text, "发布") || contains(low, "savepage")) return "publish";
  return "";
}

std::string inferScope(std::string_view text) {
  if (WrittenScope w = extractScope(text); !w.scope.empty()) return w.scope;
  std::vector<std::string> found = targets(text);
  if (!found.empty()) {
    // Only the first target counts; later ones don't affect the scope.
    const std::string& t = found.front();
    bool pageWord = false;
    for (std::string_view w : text::kPageWords) pageWord = pageWord || t == w;
    // A target that is nothing but a general page word names no particular page, so it gets no
    // page scope here.
    if (t.ends_with("页") && !pageWord) return "page:" + t;
    if (contains(t, "/") || t.starts_with("网页") || t.starts_with("草稿")) return "path:" + t;
  }
  // Domain names are not scope names: "copy" becomes "contact" and "quote" becomes "price". An
  // empty domain goes on to the keyword tests below.
  std::string domain = memoryDomain(text);
  if (domain == "nav") return "nav";
  if (domain == "copy") return "contact";
  if (domain == "quote") return "price";
  if (domain == "publish") return "publish";
  std::string low = core::text::lower(text);
  // Style is tested before price, so a text with both "配色" and "费用" is "style".
  if (contains(low, "color") || contains(low, "style") || anyWordIn(text, std::array{"配色", "色调", "风格"})) {
    return "style";
  }
  if (contains(low, "price") || anyWordIn(text, std::array{"报价", "价格", "单价", "元", "费用"})) return "price";
  if (anyWordIn(text, std::array{"电话", "联系", "邮箱"})) return "contact";
  if (contains(text, "技术") || contains(low, "tech") || contains(low, "api") || contains(low, "sdk")) return "tech";
  return "site";
}

// Pass canonical scopes: "site" and the page and path prefixes are compared as written. A score of
// 0.60 becomes 0.75 for "price" against "price", 0.42 for two different pages, and stays 0.60 for
// "price" against "nav". The result can exceed 1, as 0.90 becomes 1.125.
double applyScopeWeight(std::string_view queryScope, std::string_view rowScope, double score) {
  if (queryScope.empty() || rowScope.empty() || queryScope == "site" || rowScope == "site") return score;
  if (scopesCompatible(queryScope, rowScope)) return score * 1.25;
  if (isPagePath(queryScope) && isPagePath(rowScope)) return score * 0.7;
  return score;
}

}  // namespace tevako::kernel::memory
