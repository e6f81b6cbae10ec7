// The site portrait as the agents see and change it, and the two facts the
// program states beside it: the site's root URL and the theme of the site
// (with its shell colours) from the CMS's global settings.
//
// The portrait is stored in the site's blocks store and copied into the
// session's dialogue state (State::Known); only writeportrait changes it.
// The theme is read lazily, at most once per turn (even when that read
// fails), and never written into the portrait: where the portrait's
// visual-system line is still empty or the template hint, the portrait as
// shown carries the server theme there instead, and the stored one keeps
// its line.
//
// All of this runs on the turn's thread without a lock; the settings
// request blocks for at most 4 seconds. The Env may be null where a
// function says so.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "kernel/llm/tools.h"
#include "kernel/tool/env.h"

namespace tevako::kernel::tool::work {

// The prefixes of the lines the program adds about the site; writeportrait
// never stores such a line.
inline constexpr std::string_view kOriginLinePrefix = "站点根 URL：";
inline constexpr std::string_view kThemeLinePrefix = "站点主题：";
inline constexpr std::string_view kShellColorPrefix = "站点壳层色：";

// The portrait: the session copy when it is not blank (as stored there),
// else the stored block (trimmed), else the template. A failed read is
// traced as "读取画像失败" and the template stands in. With a State, the
// result becomes the session copy. The template for a null Env.
std::string Known(Env* e);

// Stores `text` (trimmed) as the portrait and makes it the session copy.
// Nothing happens, successfully, for a blank text, without a State or when
// the text equals the session copy (trimmed). A store error is returned and
// the session copy is left as it was.
core::Status SaveKnown(Env* e, std::string_view text);

// The site lines: SiteOriginLine of SiteOrigin, a line feed, then the theme
// line(s). Reads the theme first when this turn has not. Empty for a null
// Env.
std::string SiteConfigLines(Env* e);

// "站点根 URL：" with the origin (trimmed, trailing "/" removed) and the
// rule for links, or the line for a site nobody is signed in to.
std::string SiteOriginLine(std::string_view origin);

// The theme line, after ensureSiteTheme: the theme (and a second line with
// the shell colours when there are any), or the line for a failed read, for
// no sign-in, for settings without a theme or for no server at all (also
// for a null Env).
std::string siteThemeLine(Env* e);

// Reads the theme and the colour brief once per turn: GET "/site/config"
// through ServerExec with a 4-second limit, when a site origin and the hook
// are there. A failure is kept in siteThemeErr and traced ("读取站点主题"
// "需要登录" for a lost login, else "读取站点主题失败"); a theme found is
// reported by a "done" progress note "读取站点配置". Never asks twice in a
// turn. Nothing for a null Env.
void ensureSiteTheme(Env* e);

struct SiteThemeReply {
  std::string Theme;       // "theme", trimmed
  std::string ColorBrief;  // "主色…，背景…，文字…", the parts that are set
};
// The theme and colour brief of a site settings reply; both empty when the
// reply is not a JSON object of that shape (a "theme" that is no text, a
// "color" that is no object of texts).
SiteThemeReply parseSiteTheme(std::string_view response);

// The portrait with its first visual-system line ("视觉系统规范…") replaced
// by the server theme when that line is empty after its "：" (or has no
// "："), or still holds the template's hint. Unchanged without a theme or
// without such a line.
std::string overlayVisualTheme(std::string_view portrait, std::string_view theme, std::string_view brief);

// The portrait as shown to agents: Known with the theme overlay. Empty for
// a null Env.
std::string DisplayKnown(Env* e);

// DisplayKnown trimmed, a line feed, then SiteConfigLines.
std::string GlobalInfo(Env* e);

// The text without the lines the program adds about the site, trimmed.
std::string stripInjectedPortraitLines(std::string_view text);

// writeportrait: stores `content` (trimmed, injected lines dropped) as the
// portrait and sets PortraitWrote. Fails with "画像不能为空" when nothing is
// left and with "画像写入失败：<cause>" (the cause attached) when the store
// refuses; answers "画像未变化，当前会话保持原内容。" without storing when it
// equals the portrait.
core::Result<std::string> writePortrait(Env* e, std::string_view content);

// The guide agent's tool runner: writeportrait with the "content"
// argument; any other name fails with "没有这项功能：<name>".
core::Result<std::string> Guide(Env* e, const llm::ToolCall& call);

// readportrait: "站点全局画像：" and GlobalInfo when a portrait other than
// the template is kept; else "站点全局画像还没有填写：", DisplayKnown and the
// site lines.
std::string portraitReply(Env* e);

}  // namespace tevako::kernel::tool::work
