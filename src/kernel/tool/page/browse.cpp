/*
 * Opens one web page in a headless browser and turns what it finds into a single text report.
 * browseCheck validates the arguments, has checkAddress choose the address, and either hands over
 * to the text mode or runs a full session: navigate, run the steps, capture, read the outline,
 * collect errors. attachSourceLinesToAXTree then ties outline lines to the page file, and
 * writeReport puts the parts together. The Env carries the state shared between calls: the check
 * count, and the reports and failures, both keyed by address.
 */
#include "kernel/tool/page/browse.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser/axtree.h"
#include "browser/render.h"
#include "browser/session.h"
#include "core/path.h"
#include "core/text.h"
#include "htmldom/document.h"
#include "httpx/url.h"
#include "kernel/policy/reject.h"
#include "kernel/text/strings.h"
#include "kernel/tool/browser_cache.h"
#include "kernel/tool/page/browse_world.h"
#include "kernel/tool/page_check.h"
#include "kernel/tool/page/dom.h"
#include "kernel/tool/page/page_text.h"
#include "localfs/store.h"

namespace tevako::kernel::tool::page {

namespace {

namespace fs = std::filesystem;
using core::text::trim;

// Makes a missing argument and a blank one look the same, so callers test for empty and never
// index past the end.
std::string arg(const std::vector<std::string>& args, size_t i) {
  return i < args.size() ? std::string(trim(args[i])) : std::string();
}

// True when the path, anchored at the site folder, climbs above it.
bool climbsOut(std::string_view path) {
  std::string_view p = path;
  while (p.starts_with('/')) p.remove_prefix(1);
  // Cleaning folds the inner steps first, so a leading .. remains just when the path really
  // climbs: a/../b becomes b and passes, while /a/../../b becomes ../b and is refused.
  const std::string cleaned = core::path::clean(p);
  return cleaned == ".." || cleaned.starts_with("../");
}

// The address a check of `path` or `url` opens.
core::Result<std::string> checkAddress(const Env& e, const std::string& path, const std::string& url) {
  if (!url.empty()) return cleanBrowseURL(url);
  if (path.empty()) return core::Error("browsecheck 必须提供 path 或 url 至少一项");
  std::string_view base = trim(e.PreviewBase);
  if (!base.empty()) {
    while (base.ends_with('/')) base.remove_suffix(1);
    // The path travels as a query value, so it is escaped; a bare & in a file name would otherwise
    // end the value early.
    return std::string(base) + "/file?rel=" + httpx::queryEscape(path);
  }
  if (!trim(e.Dir).empty()) {
    std::string_view rel = path;
    while (rel.starts_with('/')) rel.remove_prefix(1);
    return "file://" + core::path::join(fs::absolute(e.Dir).string(), rel);
  }
  return core::Error("没有站点目录，无法访问本站相对路径: " + path);
}

// The image's path for the report: relative to the site folder when it
// lies inside it.
std::string reportPath(const Env& e, const std::string& file) {
  if (!trim(e.Dir).empty()) {
    std::error_code ec;
    const std::string dir = fs::absolute(e.Dir, ec).string();
    // A relative path that starts with .. lies outside the site folder, so the file's own path is
    // reported instead.
    if (auto rel = core::path::rel(dir, file); !ec && rel && !rel->starts_with("..")) return *rel;
  }
  return file;
}

// Formats the results without touching the browser. For a model without vision it opens with a
// warning and leaves out the image paths, but capture errors are still listed for every model.
std::string writeReport(const Env& e, const std::string& address, const std::vector<browser::CapturedImage>& shots,
                        const std::string& outline, const std::vector<browser::NetworkError>& network,
                        const std::vector<std::string>& console) {
  std::string out;
  if (!e.ModelVision) {
    out += fmt::format(
        "⚠️ 当前执行模型（{}）不具备图像感知能力，已自动切换为纯语义树与异常指标核验。\n"
        "请根据返回的语义树结构与网络/控制台报错指标进行排查，禁止凭空捏造视觉排版结论。\n\n",
        e.ModelName);
  }
  out += fmt::format("已完成对网页的真机无头核验：{}\n\n", address);
  out += e.ModelVision ? "【双端视口截图】（已按受控视口截取，严防长图与 Token 膨胀）:\n"
                       : "【双端视口截图】: 已跳过（当前模型无图像感知能力，已节约图片开销）\n";
  for (const browser::CapturedImage& shot : shots) {
    if (!shot.Error.empty()) {
      out += fmt::format("- ⚠️ {}: {}\n", shot.Viewport, shot.Error);
    } else if (e.ModelVision) {
      out += fmt::format("- {}: {}\n", shot.Viewport, reportPath(e, shot.Path));
    }
  }
  out += "\n【精简语义树】（已过滤无意义 div 垃圾堆与隐藏广告，供核对交互与业务组件）:\n" + outline;
  out += "\n【运行指标】:\n";
  if (network.empty()) {
    out += "- 异常网络请求: 0 条 (无 404/500 等异常)\n";
  } else {
    out += fmt::format("- 异常网络请求: {} 条:\n", network.size());
    for (const browser::NetworkError& n : network) out += fmt::format("  * [{} {}] {}\n", n.Method, n.Status, n.URL);
  }
  if (console.empty()) {
    out += "- 控制台 JS 报错: 0 条 (脚本运行平稳)\n";
  } else {
    out += fmt::format("- 控制台 JS 报错: {} 条:\n", console.size());
    for (const std::string& c : console) out += fmt::format("  * {}\n", c);
  }
  return out;
}

std::string firstWord(std::string_view s) {
  std::vector<std::string> words = text::fields(s);
  return words.empty() ? std::string() : words.front();
}

// Whether the outline line `line` names the element `el`.
bool lineNames(const AXLine& line, const domElem& el) {
  // A missing attribute reads as empty, and each test below needs a non-empty value, so two
  // missing values never count as a match.
  auto attr = [&](const char* key) {
    auto it = line.attrs.find(key);
    return it == line.attrs.end() ? std::string() : it->second;
  };
  const std::string id = attr("id");
  if (!el.id.empty() && (el.id == id || core::text::equalFold(el.id, id))) return true;
  const std::string klass = attr("class");
  const std::string word = core::text::lower(firstWord(el.klass));
  // A substring test on the element's first class word: btn matches an outline class of
  // btn-primary as well as btn.
  if (!word.empty() && !klass.empty() && core::text::lower(klass).find(word) != std::string::npos) return true;
  // Text is the weakest clue, so a name counting one or less is ignored. Containment is tried both
  // ways because either side may hold the longer text.
  if (core::text::count(line.name) > 1 && !el.text.empty()) {
    const std::string a = core::text::lower(el.text);
    const std::string b = core::text::lower(line.name);
    if (a.find(b) != std::string::npos || b.find(a) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

core::Result<std::string> cleanBrowseURL(std::string_view url) {
  const std::string u(trim(url));
  // The lower-case copy serves the scheme test alone; the returned address keeps its case, since
  // paths can be case-sensitive.
  const std::string lower = core::text::lowerAscii(u);
  if (!lower.starts_with("http://") && !lower.starts_with("https://")) return core::Error("只打开 http 或 https 网页");
  if (u.find_first_of(" \t\r\n") != std::string::npos) return core::Error("网址不能含空白");
  return u;
}

// Each piece is cut at its first colon and then at the first = after it. From "#ok; type:#q=a=b"
// come a click on #ok and a step of type "type" with selector #q and value a=b. Line feeds, commas
// and semicolons separate steps, so a selector or value cannot contain them.
std::vector<browser::ActionStep> parseActionSteps(std::string_view actions) {
  std::vector<browser::ActionStep> steps;
  if (trim(actions).empty()) return steps;
  for (const std::string& raw : text::splitAny(actions, U"\n,;")) {
    const std::string_view piece = trim(raw);
    if (piece.empty()) continue;
    browser::ActionStep step;
    std::string_view rest = piece;
    if (const size_t colon = piece.find(':'); colon != std::string_view::npos) {
      step.Type = core::text::lowerAscii(trim(piece.substr(0, colon)));
      rest = piece.substr(colon + 1);
    } else {
      step.Type = "click";
    }
    const size_t eq = rest.find('=');
    // Without an = sign eq is npos, and substr then takes the whole rest as the selector.
    step.Selector = std::string(trim(rest.substr(0, eq)));
    if (eq != std::string_view::npos) step.Value = std::string(trim(rest.substr(eq + 1)));
    steps.push_back(std::move(step));
  }
  return steps;
}

std::unique_ptr<browser::AccountSecret> parseCredentials(std::string_view credentials) {
  const std::string_view text = trim(credentials);
  if (text.empty()) return nullptr;
  auto secret = std::make_unique<browser::AccountSecret>();
  if (text.starts_with('{')) {
    // With exceptions switched off, malformed JSON yields a discarded value that fails is_object
    // instead of throwing.
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_object() && j.contains("username") && j.contains("password") && secret->UnmarshalJSON(text).ok()) {
      return secret;
    }
  }
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return nullptr;
  secret->Username = std::string(trim(text.substr(0, colon)));
  // Everything after the first colon belongs to the password, so further colons are kept; white
  // space at its ends is trimmed.
  secret->SetPassword(trim(text.substr(colon + 1)));
  return secret;
}

void CleanOldBrowserCache(const std::string& folder, std::chrono::nanoseconds age) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  const auto limit = fs::file_time_type::clock::now() - std::chrono::duration_cast<fs::file_time_type::duration>(age);
  // An entry whose time cannot be read counts as not old and is kept.
  auto old = [&](const fs::path& p) {
    std::error_code mec;
    const auto t = fs::last_write_time(p, mec);
    return !mec && t < limit;
  };
  for (const fs::directory_entry& entry : it) {
    std::error_code sec;
    // symlink_status looks at the link itself, so a link to a folder is not entered and nothing
    // behind it is removed.
    const fs::file_status st = entry.symlink_status(sec);
    if (sec) continue;
    if (fs::is_directory(st)) {
      std::error_code iec;
      for (const fs::directory_entry& inner : fs::directory_iterator(entry.path(), iec)) {
        // Only an empty folder goes: remove() never recurses.
        if (old(inner.path())) fs::remove(inner.path(), iec);
      }
      std::error_code eec;
      // Tested after the old entries are gone. The subfolder's own age plays no part, so a new but
      // empty one is removed too.
      if (fs::is_empty(entry.path(), eec) && !eec) fs::remove(entry.path(), eec);
    } else if (core::text::lowerAscii(entry.path().filename().string()).ends_with(".png") && old(entry.path())) {
      fs::remove(entry.path(), sec);
    }
  }
}

// For - button "Save" [id=ok, class=btn] the result is role button, name Save, and attributes
// id=ok and class=btn. A line that does not start with "- " gives an empty role, which
// attachSourceLinesToAXTree takes as a reason to skip it.
AXLine parseAXLine(std::string_view line) {
  AXLine out;
  const std::string_view t = trim(line);
  if (!t.starts_with("- ")) return out;
  std::string_view rest = t.substr(2);
  if (const size_t open = rest.find('['); open != std::string_view::npos && t.ends_with(']')) {
    const std::string_view inner = rest.substr(open + 1, rest.size() - open - 2);
    for (const std::string& raw : text::split(inner, ",")) {
      const std::string_view piece = trim(raw);
      const size_t eq = piece.find('=');
      if (eq == std::string_view::npos) continue;
      out.attrs[std::string(trim(piece.substr(0, eq)))] = std::string(trim(piece.substr(eq + 1)));
    }
    rest = trim(rest.substr(0, open));
  }
  out.role = firstWord(rest);
  const size_t q1 = rest.find('"');
  const size_t q2 = rest.rfind('"');
  // The name runs from the first quote to the last, so inner quotes stay in it. A single quote
  // mark makes both positions equal and gives no name.
  if (q1 != std::string_view::npos && q2 != q1) out.name = std::string(rest.substr(q1 + 1, q2 - q1 - 1));
  return out;
}

// One tag can fit several roles, as input fits both button and textbox, so a match here merely
// admits a candidate and lineNames decides.
bool roleMatchesTag(std::string_view role, std::string_view tag) {
  const std::string r = core::text::lower(trim(role));
  const std::string t = core::text::lower(trim(tag));
  if (r == t) return true;
  auto any = [&](std::initializer_list<std::string_view> tags) {
    for (std::string_view x : tags) {
      if (t == x) return true;
    }
    return false;
  };
  if (r == "img" || r == "image") return any({"img", "svg"});
  if (r == "link") return t == "a";
  if (r == "button") return any({"button", "input"});
  if (r == "heading") return any({"h1", "h2", "h3", "h4", "h5", "h6"});
  if (r == "textbox") return any({"input", "textarea"});
  return false;
}

std::string attachSourceLinesToAXTree(const Env* e, std::string_view path, const std::string& outline) {
  // Source lines are an extra: each failure from here on returns the outline as it came, so the
  // check itself goes on.
  if (!e || trim(e->Dir).empty() || trim(outline).empty()) return outline;
  auto opened = localfs::OpenDir(e->Dir);
  if (!opened.ok()) return outline;
  localfs::Store store = std::move(*opened);
  auto file = store.Read(path);
  (void)store.Close();
  if (!file.ok()) return outline;
  auto doc = htmldom::Parse(file->Content);
  if (!doc.ok()) return outline;
  const std::vector<domElem> elems = alignDOM(*doc, file->Content);
  if (elems.empty()) return outline;

  std::vector<std::string> lines = text::split(outline, "\n");
  // Marks elements already given to a line. Two outline lines that read alike therefore take the
  // first and second fitting element in turn instead of both pointing at the first.
  std::vector<bool> used(elems.size(), false);
  for (std::string& line : lines) {
    if (!trim(line).starts_with("- ") || line.find("lines=") != std::string::npos) continue;
    const AXLine ax = parseAXLine(line);
    if (ax.role.empty()) continue;
    const auto tagAttr = ax.attrs.find("tag");
    const bool hasTag = tagAttr != ax.attrs.end() && !tagAttr->second.empty();
    for (size_t i = 0; i < elems.size(); ++i) {
      const domElem& el = elems[i];
      if (el.start <= 0 || used[i]) continue;
      // An explicit tag attribute is compared directly; the looser role table is used when the
      // line has none.
      const bool fits =
          hasTag ? core::text::equalFold(tagAttr->second, el.tag) : roleMatchesTag(ax.role, el.tag);
      if (!fits || !lineNames(ax, el)) continue;
      if (line.ends_with(']')) line.pop_back();
      line += fmt::format(", lines={}-{}]", el.start, el.end);
      used[i] = true;
      break;
    }
  }
  return text::join(lines, "\n");
}

std::string BrowseHandoff(const Env* e) {
  if (!e) return "";
  std::string out;
  for (const auto& [url, report] : e->BrowseSeen) {
    if (!out.empty()) out += "\n\n";
    out += report;
  }
  return out;
}

core::Result<std::string> browseCheck(Env* e, std::vector<std::string> args) {
  if (!e) return core::Error("执行环境为空");
  const std::string path = arg(args, 0);
  const std::string url = arg(args, 1);
  std::string mode = core::text::lowerAscii(arg(args, 2));
  // Any mode but text takes the full check below. Steps run whenever actions are given, whether
  // the mode says view or action.
  if (mode.empty()) mode = "view";
  const std::string target = arg(args, 3);
  const std::string actions = arg(args, 4);
  const std::string credentials = arg(args, 5);

  if (!path.empty() && climbsOut(path)) return core::Error("路径不在站点内");
  TEVAKO_ASSIGN_OR_RETURN(const std::string address, checkAddress(*e, path, url));

  if (mode == "text") {
    if (!actions.empty() || !credentials.empty()) {
      return core::Error(
          "纯正文模式（mode=text）仅用于快速提取页面文本，不支持点击、填表或凭据登录交互。需要交互核验请将 mode 设为 "
          "action 或 view");
    }
    // Returns before the counter, so text readings do not use up the turn's full checks.
    return browseCheckTextMode(e, address, "", "");
  }

  if (e->BrowseChecks >= kBrowseChecksPerTurn) {
    // The text spells out the limit of 3, so it has to change together with kBrowseChecksPerTurn.
    return policy::Reject("browsecheck", "本轮排版核验已达上限（最多 3 次）", "复用已有截图/语义树，或交回上一层");
  }
  // Counted before the lookups below, so a repeat answered from BrowseSeen or refused through
  // BrowseMiss also takes one of the three.
  ++e->BrowseChecks;
  // A call with actions does not get the stored report, since its steps can change what the page
  // shows. A stored failure below refuses the address with or without actions.
  if (auto seen = e->BrowseSeen.find(address); seen != e->BrowseSeen.end() && actions.empty()) {
    return "这个网址本轮已经核验过，无需重复核验。\n" + seen->second;
  }
  if (auto miss = e->BrowseMiss.find(address); miss != e->BrowseMiss.end()) {
    return core::Error("这个网址本轮已经核验失败（" + miss->second + "），不要再打开");
  }
  auto fail = [&](core::Error err) -> core::Error {
    e->BrowseMiss[address] = err.message();
    return err;
  };
  // A failure on the opened page itself: its kind says so to the undo.
  auto pageFail = [&](std::string_view prefix, const core::Error& cause) {
    return fail(core::Error(kErrPageCheck, std::string(prefix) + cause.message()));
  };

  auto opened = browser::NewSession(ctx(e), kBrowseSessionTimeout, browseEngine());
  // Goes through fail and not pageFail: no page was opened yet, so the error keeps its own kind,
  // but the address is still refused next time.
  if (!opened.ok()) return fail(opened.error());
  std::unique_ptr<browser::Session> s = std::move(*opened);
  // Closes the session on every return below. It is declared after s and so destroyed before it,
  // while the session still exists.
  struct Closer {
    browser::Session& s;
    ~Closer() { s.Close(); }
  } closer{*s};

  if (core::Status st = s->Navigate(address); !st.ok()) return pageFail("打开页面失败: ", st.error());
  if (!actions.empty() || !credentials.empty()) {
    std::unique_ptr<browser::AccountSecret> secret = parseCredentials(credentials);
    // Credentials alone also lead here, with an empty list of steps; secret is null when the text
    // held no readable login.
    if (core::Status st = browser::ExecuteActions(*s, parseActionSteps(actions), secret.get()); !st.ok()) {
      return pageFail("执行交互动作失败: ", st.error());
    }
  }

  std::string root;
  // A missing cache folder does not fail the check: root stays empty and the cleaning is skipped.
  if (auto r = browserCacheRoot(e); r.ok()) root = *r;
  if (!root.empty()) CleanOldBrowserCache(root, kScreenshotMaxAge);
  // Each turn gets its own subfolder under the root, which is the layout CleanOldBrowserCache
  // walks.
  const std::string folder = e->TurnID.empty() || root.empty() ? root : core::path::join(root, e->TurnID);
  auto shots = browser::CaptureDualViewports(*s, target, folder, e->TurnID);
  if (!shots.ok()) return pageFail("双端受控截图均失败: ", shots.error());

  std::string outline = browser::FetchSemanticTree(*s);
  if (!path.empty()) {
    std::string_view rel = path;
    while (rel.starts_with('/')) rel.remove_prefix(1);
    outline = attachSourceLinesToAXTree(e, rel, outline);
  }
  // Collected last, so errors raised by the steps and the captures can be included as well.
  auto [network, console] = s->monitor.Results();

  std::string report = browser::SanitizeLog(writeReport(*e, address, *shots, outline, network, console));
  // The text is stored after SanitizeLog, so a repeat call and BrowseHandoff give out the same
  // wording as this return.
  e->BrowseSeen[address] = report;
  return report;
}

}  // namespace tevako::kernel::tool::page
