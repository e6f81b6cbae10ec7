/*
 * Keeps the site portrait in step between the blocks store and the session, and builds the text
 * agents see from it together with the site's origin and theme. Reads go through Known, which
 * fills the session copy; writes go from Guide through writePortrait to SaveKnown, which stores
 * first and updates the session after. The theme comes from one settings request per turn, whose
 * outcome is kept on the Env and shared by siteThemeLine and DisplayKnown. The theme is laid over
 * the portrait only for display, and lines added by the program are stripped again before a write.
 */
#include "kernel/tool/work/portrait.h"

#include <chrono>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "core/json.h"
#include "core/text.h"
#include "kernel/catalog/catalog.h"
#include "kernel/guard/errors.h"
#include "kernel/memory/blocks.h"

namespace tevako::kernel::tool::work {

namespace {

using core::text::trim;

// The settings request may hold up a prompt, never the turn.
constexpr std::chrono::seconds kThemeReadLimit{4};
// The progress note shows a theme cut to this many characters.
constexpr size_t kThemeNoteChars = 80;

// Serves both to find the line in the template and in a portrait and to begin the line that
// replaces it, so a replaced line is still recognised as the visual-system line.
constexpr std::string_view kVisualHeading = "视觉系统规范";

// The colours of the settings reply that the brief names, in this order.
struct ColourLabel {
  std::string_view member;
  std::string_view label;
};
constexpr ColourLabel kColourLabels[] = {
    {"colorPrimary", "主色"},
    {"colorBgLayout", "背景"},
    {"colorText", "文字"},
};

// Splits at line feeds and keeps empty pieces: "a\n" gives "a" and "", and an empty text gives one
// empty line. joinLines therefore restores the text exactly. The views point into the text, which
// must outlive them.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    const size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) return out;
    start = nl + 1;
  }
}

// The text after the first "：" of a line, trimmed; "" when it has none.
std::string_view afterColon(std::string_view line) {
  constexpr std::string_view kColon = "：";
  const size_t at = line.find(kColon);
  if (at == std::string_view::npos) return {};
  // The colon is a multi-byte character in UTF-8, so the value starts after its full size and not
  // one byte on.
  return trim(line.substr(at + kColon.size()));
}

// The visual-system hint of the template: what an unfilled line still says.
std::string_view visualHint() {
  for (std::string_view line : lines(memory::PortraitTemplate())) {
    if (trim(line).starts_with(kVisualHeading)) return afterColon(line);
  }
  return {};
}

std::string joinLines(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i > 0 ? "\n" : "") + parts[i];
  return out;
}

}  // namespace

std::string Known(Env* e) {
  // A session copy that is not blank ends the lookup here, so the store is not asked again while
  // it lasts.
  if (e && e->State && !trim(e->State->Known).empty()) return e->State->Known;
  memory::Portrait p = memory::LoadPortrait(e ? e->Blocks : nullptr);
  if (!p.ReadError.ok()) trace(e, "读取画像失败", p.ReadError.error().message());
  // Whatever was loaded is kept, also when the read failed, so later calls in this session work
  // from the same text.
  if (e && e->State) e->State->Known = p.Text;
  return p.Text;
}

core::Status SaveKnown(Env* e, std::string_view text) {
  const std::string_view t = trim(text);
  if (t.empty() || !e || !e->State) return {};
  // Both sides are compared trimmed, so a change in outer whitespace alone causes no store write.
  if (t == trim(e->State->Known)) return {};
  if (e->Blocks) {
    // The store comes before the session copy: if Put fails, the macro returns here and the
    // session goes on with the old portrait. Without a blocks store only the session copy changes.
    TEVAKO_RETURN_IF_ERROR(
        e->Blocks->Put(memory::Block{std::string(memory::kBlockPortrait), std::string(memory::kBlockPortrait),
                                     std::string(t)}));
  }
  e->State->Known = std::string(t);
  return {};
}

std::string SiteOriginLine(std::string_view origin) {
  std::string_view o = trim(origin);
  while (o.ends_with('/')) o.remove_suffix(1);
  // An origin made of slashes alone is empty by now and gets the same line as no origin.
  if (o.empty()) return std::string(kOriginLinePrefix) + "未登录（给用户看的站内链接先请登录，禁止猜测其它域名）";
  return fmt::format("{}{}（只用来拼给用户看的公开链接。报价、页面、知识库等后台数据走服务器工具，禁止用 browsecheck 打开本站代替接口）",
                     kOriginLinePrefix, o);
}

void ensureSiteTheme(Env* e) {
  if (!e || e->siteThemeLoaded) return;
  // Set before asking: a failed or slow read is not repeated this turn.
  e->siteThemeLoaded = true;
  // Leaving here sets no error text, so siteThemeLine can tell a read that was not tried from one
  // that failed.
  if (trim(e->SiteOrigin).empty() || !e->ServerExec) return;
  const core::Context limited = ctx(e).withTimeout(kThemeReadLimit);
  core::Result<std::string> reply = e->ServerExec(limited, APIRequest{.Method = "GET", .Path = "/site/config"});
  // The limit ends with the read, so nothing waits on it afterwards.
  limited.cancel();
  if (!reply.ok()) {
    // Kept for a lost login as well; only the trace differs between the two cases. siteThemeLine
    // tests whether this text is blank to choose its wording.
    e->siteThemeErr = reply.error().message();
    if (reply.error().is(guard::ErrNeedLogin)) {
      trace(e, "读取站点主题", guard::ErrNeedLogin.text);
    } else {
      trace(e, "读取站点主题失败", e->siteThemeErr);
    }
    return;
  }
  // A reply that cannot be parsed gives an empty theme and no error text, so it is shown like
  // settings without a theme.
  SiteThemeReply theme = parseSiteTheme(*reply);
  e->SiteTheme = std::move(theme.Theme);
  e->SiteColorBrief = std::move(theme.ColorBrief);
  if (!e->SiteTheme.empty()) {
    note(e, "读取站点配置", "done", std::string(kThemeLinePrefix) + core::text::cut(e->SiteTheme, kThemeNoteChars));
  }
}

SiteThemeReply parseSiteTheme(std::string_view response) {
  auto parsed = core::json::parse(response);
  if (!parsed.ok()) return {};
  auto reader = core::json::ObjectReader::of(*parsed);
  if (!reader.ok()) return {};
  std::string theme;
  std::map<std::string, std::string> colours;
  // Both members are read before anything is returned, so a colour object of the wrong shape drops
  // the theme too.
  if (!reader->read("theme", theme).ok() || !reader->read("color", colours).ok()) return {};
  std::string brief;
  // Walks the label table and not the map, which fixes the order whatever the reply's order. With
  // colorPrimary "#111" and colorText "#222" the brief is "主色#111，文字#222"; the unset background
  // leaves no gap.
  for (const ColourLabel& c : kColourLabels) {
    auto it = colours.find(std::string(c.member));
    if (it == colours.end() || trim(it->second).empty()) continue;
    if (!brief.empty()) brief += "，";
    brief += std::string(c.label) + std::string(trim(it->second));
  }
  return SiteThemeReply{std::string(trim(theme)), std::move(brief)};
}

std::string siteThemeLine(Env* e) {
  ensureSiteTheme(e);
  const std::string_view theme = e ? trim(e->SiteTheme) : std::string_view();
  if (!theme.empty()) {
    std::string out = fmt::format("{}{}（来自服务器站点全局设置。写页、出方案、配图必须按这份统一，不要另起风格。不要写进 writeportrait）",
                                  kThemeLinePrefix, theme);
    if (const std::string_view brief = trim(e->SiteColorBrief); !brief.empty()) {
      out += fmt::format("\n{}{}（跟主题一起用，不要另配一套主色）", kShellColorPrefix, brief);
    }
    return out;
  }
  std::string_view rest = "未接上服务器。必须严格采用默认白底黑字，或询问用户确认，禁止自行发明配色";
  // The order of the tests matters. A recorded failure is named first, then a missing origin, and
  // only with an origin and the hook does the line say the settings are unfilled. The initial text
  // remains for a null Env or a missing hook.
  if (e && !trim(e->siteThemeErr).empty()) {
    rest = "未连接到服务器。必须严格采用默认白底黑字，或先询问用户确认配色，禁止自行发明配色";
  } else if (e && trim(e->SiteOrigin).empty()) {
    rest = "未登录，无法读取服务器全局设置。必须严格采用默认白底黑字，或询问用户确认，禁止自行发明配色";
  } else if (e && e->ServerExec) {
    rest = "服务器尚未填写。必须严格采用默认白底黑字，或询问用户确认，禁止自行发明配色";
  }
  return std::string(kThemeLinePrefix) + std::string(rest);
}

std::string SiteConfigLines(Env* e) {
  return SiteOriginLine(e ? e->SiteOrigin : std::string()) + "\n" + siteThemeLine(e);
}

std::string overlayVisualTheme(std::string_view portrait, std::string_view theme, std::string_view brief) {
  const std::string_view t = trim(theme);
  if (t.empty()) return std::string(portrait);
  std::string overlay = fmt::format("{}：沿用服务器站点主题「{}」", kVisualHeading, t);
  if (!trim(brief).empty()) overlay += fmt::format("，壳层色 {}", brief);
  overlay += "。写页与配图必须跟这份统一。";

  std::vector<std::string> out;
  bool seen = false;
  for (std::string_view line : lines(portrait)) {
    // Only the first visual-system line counts: a second one is the
    // author's own and stays.
    if (!seen && trim(line).starts_with(kVisualHeading)) {
      // Set even when the line turns out to be filled in, so a filled first line is kept and no
      // later one is replaced in its place.
      seen = true;
      const std::string_view value = afterColon(line);
      // Only an empty value or the exact hint of the template is replaced; any other wording is
      // the portrait's own and wins over the server theme.
      if (value.empty() || value == visualHint()) {
        out.push_back(overlay);
        continue;
      }
    }
    out.emplace_back(line);
  }
  return joinLines(out);
}

std::string DisplayKnown(Env* e) {
  if (!e) return {};
  const std::string known = Known(e);
  // Must run before the next line, which reads the theme fields it fills.
  ensureSiteTheme(e);
  return overlayVisualTheme(known, e->SiteTheme, e->SiteColorBrief);
}

// Both halves need the theme, and C++ does not fix which is evaluated first. The flag in
// ensureSiteTheme keeps this to one request either way.
std::string GlobalInfo(Env* e) { return std::string(trim(DisplayKnown(e))) + "\n" + SiteConfigLines(e); }

std::string stripInjectedPortraitLines(std::string_view text) {
  std::vector<std::string> kept;
  for (std::string_view line : lines(text)) {
    const std::string_view t = trim(line);
    // Agents see these lines beside the portrait and may send them back with it. The test uses the
    // trimmed line, so an indented copy is dropped too, while kept lines retain their own spacing.
    if (t.starts_with(kOriginLinePrefix) || t.starts_with(kThemeLinePrefix) || t.starts_with(kShellColorPrefix)) {
      continue;
    }
    kept.emplace_back(line);
  }
  return std::string(trim(joinLines(kept)));
}

core::Result<std::string> writePortrait(Env* e, std::string_view content) {
  const std::string text = stripInjectedPortraitLines(trim(content));
  if (text.empty()) return core::Error("画像不能为空");
  // Known also loads the portrait when the session has none yet, so the comparison is against the
  // stored text or the template, not against a blank.
  if (text == trim(Known(e))) return std::string("画像未变化，当前会话保持原内容。");
  if (core::Status saved = SaveKnown(e, text); !saved.ok()) {
    return saved.error().wrap("画像写入失败：");
  }
  // Reached only after SaveKnown succeeded; an unchanged or refused text leaves the flag as it
  // was.
  if (e) e->PortraitWrote = true;
  return std::string("已覆盖写入站点全局画像，当前会话已更新。");
}

core::Result<std::string> Guide(Env* e, const llm::ToolCall& call) {
  if (call.Name != catalog::kWritePortrait) return core::Error(fmt::format("没有这项功能：{}", call.Name));
  auto it = call.Args.find("content");
  // A missing argument becomes an empty text, which writePortrait refuses, so it cannot wipe the
  // portrait.
  return writePortrait(e, it == call.Args.end() ? std::string_view() : std::string_view(it->second));
}

std::string portraitReply(Env* e) {
  const std::string known(trim(Known(e)));
  // Known returns the template when nothing is stored, so a text equal to it is treated as not
  // filled in.
  if (!known.empty() && known != memory::PortraitTemplate()) return "站点全局画像：\n" + GlobalInfo(e);
  return "站点全局画像还没有填写：\n" + DisplayKnown(e) + "\n" + SiteConfigLines(e);
}

}  // namespace tevako::kernel::tool::work
