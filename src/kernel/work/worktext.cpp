/*
 * Reduces loosely written work-item text to plain values that can be compared: progress notes,
 * paths, references, executor names and item ids. Lists are made unique through one append helper,
 * and changed paths share one path cleaner, so two spellings of a path end up equal. Executor
 * names go through line cleaning and then a constant alias table, while depends markers and page
 * paths are found by two constant patterns. No call leaves state behind for the next.
 */
#include "kernel/work/worktext.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "core/regex.h"
#include "core/text.h"
#include "kernel/text/strings.h"

namespace tevako::kernel::work {

using namespace text;

namespace {

using text::contains;

// Written executor → executor name. Lower-cased input is looked up, so the
// Chinese rows and the ASCII rows both match any case of the ASCII names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kWorkWhoAliases{{
    {"exec", kWhoExec},         {"通用执行", kWhoExec},  {"执行", kWhoExec},
    {"mix", kWhoExec},          {"混排", kWhoExec},      {"local", kWhoLocal},
    {"本地执行", kWhoLocal},    {"本地", kWhoLocal},     {"api", kWhoAPI},
    {"后台维护", kWhoAPI},      {"后台", kWhoAPI},       {"paint", kWhoPaint},
    {"配图", kWhoPaint},        {"schedule", kWhoSchedule}, {"定时任务", kWhoSchedule},
    {"exttool", kWhoExtTool},   {"外部工具", kWhoExtTool},
}};

// Group 1 holds only the numbers and their separators, and stops at the first piece that is no id:
// "deps: t1, x" yields "t1".
const core::Pattern kDependsPattern{
    R"((?i)(?:depends|deps|after|依赖)[:：]\s*([tT]?\d+(?:\s*[,，]\s*[tT]?\d+)*))"};

// RE2 takes the first alternative that lets the whole match succeed, so
// ".html" wins over ".htm" at the same place.
const core::Pattern kPagePathPattern{R"((?:草稿|网页|文档|物料)/[^\s|，,;；]+?\.(?:html|htm))"};

// A path trimmed the way changed paths are: backslashes made "/", white
// space and then "/" trimmed at both ends.
std::string cleanPath(std::string_view path) {
  // Backslashes are turned first so that the later trim also removes them at the ends: "\a\b\"
  // becomes "/a/b/", then "a/b". An absolute path loses its leading "/" here.
  std::string p = text::replaceAll(path, "\\", "/");
  return std::string(text::trimSet(core::text::trim(p), U"/"));
}

}  // namespace

void appendUniqueStr(std::vector<std::string>& list, std::string_view text) {
  std::string_view t = core::text::trim(text);
  if (t.empty()) return;
  for (const std::string& e : list) {
    if (e == t) return;
  }
  list.emplace_back(t);
}

std::string clipProgress(std::string_view text) {
  // Removal comes before the blanks are collapsed, so the gap it leaves closes too: "a --> b"
  // becomes "a b". Cutting last makes the limit count cleaned text only.
  std::string s = text::replaceAll(text, "-->", "");
  return core::text::prefix(text::join(text::fields(s), " "), kProgressMax);
}

std::vector<std::string> cleanWorkPaths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const std::string& p : paths) {
    std::string c = cleanPath(p);
    // Repeats are judged on the cleaned form, so "a\b" and "/a/b/" leave one entry.
    if (!c.empty()) appendUniqueStr(out, c);
  }
  return out;
}

std::vector<std::string> cleanWorkRefs(const std::vector<std::string>& refs) {
  std::vector<std::string> out;
  for (const std::string& r : refs) appendUniqueStr(out, r);
  return out;
}

std::vector<std::string> withWriteRefs(const std::vector<std::string>& changed,
                                       std::vector<std::string> refs) {
  for (const std::string& p : changed) {
    std::string c = cleanPath(p);
    if (c.empty()) continue;
    // Both "a.md" and "file:a.md" give "file:a.md".
    refs.push_back(c.starts_with("file:") ? c : "file:" + c);
  }
  return refs;
}

bool workYieldPath(std::string_view text) {
  return text.starts_with("file:") || text.find_first_of("/\\.") != std::string_view::npos;
}

bool looksFileTarget(std::string_view text) {
  std::string_view t = core::text::trim(text);
  if (t.empty()) return false;
  if (t.starts_with("file:")) return true;
  for (std::string_view dir : {"网页/", "草稿/", "文档/", "物料/"}) {
    if (contains(t, dir)) return true;
  }
  for (std::string_view ext : {".html", ".css", ".js", ".json", ".md"}) {
    if (contains(t, ext)) return true;
  }
  return false;
}

bool looksUUIDTarget(std::string_view text) {
  std::string_view t = core::text::trim(text);
  // This counts bytes, which equals characters for any text that passes the loop below, since that
  // admits ASCII only.
  if (t.size() < 16) return false;
  for (char c : t) {
    if (!text::asciiAlnum(c) && c != '-') return false;
  }
  return true;
}

std::string cleanWorkLine(std::string_view text) {
  std::string_view t = core::text::trim(text);
  t = text::trimSet(t, U"[]");
  t = core::text::trim(t);
  t = text::trimSet(t, U"\"'");
  t = core::text::trim(t);
  // Only one comma goes, after brackets and quotes: "[exec,]" gives "exec", but "exec,," keeps one
  // comma.
  if (!t.empty() && t.back() == ',') t.remove_suffix(1);
  return std::string(core::text::trim(t));
}

core::Result<std::string> NormalizeWorkWho(std::string_view text) {
  std::string cleaned = cleanWorkLine(text);
  // Tested before lower-casing, so "Check" misses this message, finds no alias and is refused by
  // the general error below.
  if (cleaned == "check" || cleaned == "验收") {
    return core::Error("验收由接待或修改计划在做完或发布前调用，不能写进待办");
  }
  std::string key = core::text::lower(cleaned);
  for (const auto& [written, who] : kWorkWhoAliases) {
    if (key == written) return std::string(who);
  }
  return core::Error(fmt::format("谁必须是 exec / local / api / paint / schedule / exttool（或其中文名），不是 {}",
                                 core::text::cut(text, 20)));
}

std::vector<std::string> extractDepends(std::string_view text) {
  std::vector<std::string> ids;
  auto m = core::find(kDependsPattern, text);
  if (!m) return ids;
  // One separator is enough for the split: "依赖：3，T4" captures "3，T4" and yields "t3" and "t4".
  std::string list = text::replaceAll((*m)[1], "，", ",");
  for (const std::string& piece : text::split(list, ",")) {
    std::string id = core::text::lower(core::text::trim(piece));
    if (id.empty()) continue;
    ids.push_back(id.starts_with("t") ? id : "t" + id);
  }
  return ids;
}

std::string firstPagePath(std::string_view text) {
  auto m = core::find(kPagePathPattern, text);
  return m ? std::string((*m)[0]) : std::string();
}

std::vector<std::string> pagePaths(std::string_view text) {
  std::vector<std::string> out;
  for (const core::Match& m : core::findAll(kPagePathPattern, text)) out.emplace_back(m[0]);
  return out;
}

// Uses the same pattern as pagePaths, so exactly the paths reported there are replaced; an empty
// `with` deletes them.
std::string replacePagePaths(std::string_view text, std::string_view with) {
  return core::replaceAll(kPagePathPattern, text, [with](const core::Match&) { return std::string(with); });
}

}  // namespace tevako::kernel::work
