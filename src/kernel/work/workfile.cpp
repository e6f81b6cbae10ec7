#include "kernel/work/workfile.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <memory>

#include "core/confine.h"
#include "core/files.h"
#include "core/path.h"
#include "core/regex.h"
#include "core/text.h"
#include "kernel/text/strings.h"
#include "kernel/work/worktext.h"

namespace tevako::kernel::work {

using namespace text;

namespace {


constexpr std::string_view kHeader =
    "# 待办任务\n"
    "\n"
    "客户可直接改本文件。`- [ ]` 未做，`- [x]` 完成，`- [!]` 失败，`- [-]` 取消。\n"
    "每行：编号 | 谁 | 做什么。可选 `after:t1` / `deps:t2`。程序按未做且前置已完成的项执行，前置失败则取消整条后置链。\n"
    "完成项下一行的注释是程序写的进展和改动，改勾选时留着。\n"
    "\n";
constexpr std::string_view kNoItems = "当前没有未完成项。";
constexpr size_t kMaxWhat = 400;

const core::Pattern kRevPattern{R"(<!--\s*rev:\s*(\d+)\s*-->)"};
const core::Pattern kIDPattern{R"((?i)^t\d+$)"};
const core::Pattern kOutNote{R"(<!--\s*out:\s*(.*?)\s*-->)"};
const core::Pattern kFilesNote{R"(<!--\s*files:\s*(.*?)\s*-->)"};
const core::Pattern kRefsNote{R"(<!--\s*refs:\s*(.*?)\s*-->)"};

// The keys of an item line's fields, in the order the reader tests them.
constexpr std::string_view kFieldKeys[] = {
    "depends:", "deps:", "after:", "依赖:", "fails:", "lastfail:", "overflows:", "goal:",
    "targets:", "done:", "done_when:", "inputs:", "constraints:", "needs:", "loaded:"};

// Carriage returns and line feeds as blanks: every value stays on its line.
std::string flat(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

// True when `s` begins with `key`, ASCII letters compared without case.
bool hasKey(std::string_view s, std::string_view key) {
  return s.size() >= key.size() && core::text::lowerAscii(s.substr(0, key.size())) == key;
}

std::string_view matchedKey(std::string_view piece) {
  for (std::string_view k : kFieldKeys) {
    if (hasKey(piece, k)) return k;
  }
  return {};
}

// A decimal integer, 0 when the text is not one.
int64_t decimalOrZero(std::string_view s) {
  if (s.starts_with("+") && s.size() > 1 && s[1] != '-') s.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return v;
}

void writeWorkField(std::string& out, std::string_view key, std::string_view value) {
  std::string_view v = core::text::trim(value);
  if (v.empty()) return;
  out += " | ";
  out += key;
  out += ':';
  out += v;
}

std::string listField(const std::vector<std::string>& list) {
  return oneLine(text::join(list, ","));
}

void writeWorkNote(std::string& out, const WorkItem& it) {
  auto note = [&out](std::string_view kind, const std::string& value) {
    if (value.empty()) return;
    out += "  <!-- ";
    out += kind;
    out += ": ";
    out += flat(value);
    out += " -->\n";
  };
  note("out", it.Progress);
  note("files", text::join(it.Changed, "、"));
  note("refs", text::join(it.Refs, "、"));
}

char statusMark(const WorkItem& it) {
  std::string_view s = core::text::trim(it.Status);
  if (s == kStatusDone) return 'x';
  if (s == kStatusFail) return '!';
  if (s == kStatusCancelled) return '-';
  return ' ';
}

void writeItem(std::string& out, const WorkItem& it) {
  std::string_view id = core::text::trim(it.ID);
  std::string head = id.empty() ? std::string("t0") : flat(id);
  head += " | ";
  head += flat(it.Who);
  head += " | ";
  head += flat(it.What);
  std::string fields;
  if (it.FailTimes > 0) writeWorkField(fields, "fails", std::to_string(it.FailTimes));
  writeWorkField(fields, "lastfail", oneLine(it.LastReason));
  if (it.Overflows > 0) writeWorkField(fields, "overflows", std::to_string(it.Overflows));
  if (it.Goal != it.What) writeWorkField(fields, "goal", oneLine(it.Goal));
  writeWorkField(fields, "targets", listField(it.Targets));
  writeWorkField(fields, "done", oneLine(it.DoneWhen));
  writeWorkField(fields, "inputs", listField(it.Inputs));
  writeWorkField(fields, "constraints", listField(it.Constraints));
  writeWorkField(fields, "needs", listField(it.Needs));
  writeWorkField(fields, "loaded", listField(it.Loaded));

  out += "- [";
  out += statusMark(it);
  out += "] ";
  out += head;
  const std::string deps = listField(it.DependsOn);
  if (!core::text::trim(deps).empty()) {
    writeWorkField(out, "depends", deps);
  } else if (auto back = parseWorkItemRest(head + fields, kStatusPending, 1); back && !back->DependsOn.empty()) {
    // No dependencies, but a marker in the task or in a field ("| after:
    // t1" that a dependency clean-up or a cycle repair has since cut loose)
    // would bring one back on reading: an empty field says there is none.
    out += " | depends:";
  }
  out += fields;
  out += '\n';
  writeWorkNote(out, it);
}

int64_t readRevision(std::string_view text) {
  auto m = core::find(kRevPattern, text);
  if (!m) return 0;
  std::string_view digits = (*m)[1];
  int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<int64_t>::max();
  return ec == std::errc() ? v : 0;
}

}  // namespace

std::string oneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '|') c = ' ';
  }
  return out;
}

std::vector<std::string> splitWorkFields(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string& p : text::split(text, "|")) {
    std::string_view t = core::text::trim(p);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

std::vector<std::string> splitWorkCSV(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string& p : text::splitAny(text, U",，;")) {
    std::string_view t = core::text::trim(p);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

void appendCapNames(std::vector<std::string>& list, std::string_view text) {
  for (const std::string& p : text::splitAny(text, U",、， ")) {
    std::string name = core::text::lower(core::text::trim(p));
    appendUniqueStr(list, name);
  }
}

std::string FormatWorkMarkdown(const WorkList& list) {
  std::string out(kHeader);
  if (list.Version > 0) {
    out += "<!-- rev: " + std::to_string(list.Version) + " -->\n\n";
  }
  if (list.Items.empty()) {
    out += kNoItems;
    out += '\n';
    return out;
  }
  for (const WorkItem& it : list.Items) writeItem(out, it);
  return out;
}

std::optional<WorkCheck> parseWorkCheck(std::string_view line) {
  std::string_view s = line;
  for (std::string_view bullet : {"- ", "* ", "*"}) {
    if (s.starts_with(bullet)) {
      s = core::text::trim(s.substr(bullet.size()));
      break;
    }
  }
  if (s.size() < 3 || s[0] != '[' || s[2] != ']') return std::nullopt;
  std::string_view status;
  switch (s[1]) {
    case ' ':
    case '\t': status = kStatusPending; break;
    case '!': status = kStatusFail; break;
    case '-': status = kStatusCancelled; break;
    case 'x':
    case 'X': status = kStatusDone; break;
    default: return std::nullopt;
  }
  return WorkCheck{std::string(status), std::string(core::text::trim(s.substr(3)))};
}

std::optional<WorkItem> parseWorkItemRest(std::string_view rest, std::string_view status, size_t n) {
  std::vector<std::string> pieces = splitWorkFields(rest);
  size_t next = 0;
  WorkItem it;
  if (next < pieces.size() && core::fullMatch(kIDPattern, pieces[next])) {
    it.ID = core::text::lowerAscii(pieces[next++]);
  } else {
    it.ID = "t" + std::to_string(n);
  }
  if (next == pieces.size()) return std::nullopt;
  if (auto who = NormalizeWorkWho(pieces[next]); who.ok()) {
    it.Who = *who;
    ++next;
  } else {
    it.Who = kWhoLocal;
  }
  std::vector<std::string> taskParts, keyFields;
  for (; next < pieces.size(); ++next) {
    (matchedKey(pieces[next]).empty() ? taskParts : keyFields).push_back(pieces[next]);
  }
  // A planner's task may be made of key segments only ("goal: 改标题"): the
  // task keeps them, and the writer puts the fields after it. Without a task
  // the item would vanish from the file, so the first piece is taken as the
  // task (and not as a field), the others as fields. Read and written again
  // the item stays as it is.
  const bool keyTask = taskParts.empty() && !keyFields.empty();
  if (keyTask) {
    taskParts.push_back(std::move(keyFields.front()));
    keyFields.erase(keyFields.begin());
  }
  std::string task(core::text::trim(text::join(taskParts, " | ")));
  if (task.empty()) return std::nullopt;
  // The entries of a list field. Under a task of key segments the planner's
  // segments and the written fields name the same entries: each once.
  auto addEntries = [keyTask](std::vector<std::string>& list, std::string_view value) {
    for (std::string& v : splitWorkCSV(value)) {
      if (keyTask) {
        appendUniqueStr(list, v);
      } else {
        list.push_back(std::move(v));
      }
    }
  };

  it.Status = status;
  it.What = core::text::cut(task, kMaxWhat);
  it.TargetFile = firstPagePath(task);
  // The "depends:" field is how the writer keeps the stored dependencies,
  // which renumbering, routing and splits may have changed since the task's
  // own marker ("| after: t1", "依赖：t1") was written: it decides when the
  // line has one. Otherwise the first marker in the task and key fields does.
  auto written = std::find_if(keyFields.begin(), keyFields.end(),
                              [](const std::string& f) { return matchedKey(f) == "depends:"; });
  it.DependsOn = extractDepends(written != keyFields.end() ? *written
                                                           : task + " " + text::join(keyFields, " "));
  for (const std::string& field : keyFields) {
    std::string_view key = matchedKey(field);
    std::string value(core::text::trim(std::string_view(field).substr(key.size())));
    if (key == "fails:") {
      it.FailTimes = decimalOrZero(value);
    } else if (key == "lastfail:") {
      it.LastReason = core::text::lower(value);
    } else if (key == "overflows:") {
      it.Overflows = decimalOrZero(value);
    } else if (key == "goal:") {
      if (it.Goal.empty()) it.Goal = value;
    } else if (key == "done:" || key == "done_when:") {
      if (it.DoneWhen.empty()) it.DoneWhen = value;
    } else if (key == "targets:") {
      addEntries(it.Targets, value);
    } else if (key == "inputs:") {
      addEntries(it.Inputs, value);
    } else if (key == "constraints:") {
      addEntries(it.Constraints, value);
    } else if (key == "needs:") {
      appendCapNames(it.Needs, value);
    } else if (key == "loaded:") {
      appendCapNames(it.Loaded, value);
    }
  }
  // A task of key segments is kept as it is: its fields are those written
  // after it.
  if (!keyTask) extractWorkMeta(it);
  return it;
}

void extractWorkMeta(WorkItem& item) {
  std::vector<std::string> stay;
  for (const std::string& seg : text::split(item.What, "|")) {
    std::string_view s = core::text::trim(seg);
    auto rest = [&](std::string_view key) { return std::string(core::text::trim(s.substr(key.size()))); };
    if (hasKey(s, "goal:")) {
      if (item.Goal.empty()) item.Goal = rest("goal:");
    } else if (hasKey(s, "targets:")) {
      for (std::string& v : splitWorkCSV(rest("targets:"))) item.Targets.push_back(std::move(v));
    } else if (hasKey(s, "done_when:")) {
      if (item.DoneWhen.empty()) item.DoneWhen = rest("done_when:");
    } else if (hasKey(s, "done:")) {
      if (item.DoneWhen.empty()) item.DoneWhen = rest("done:");
    } else if (hasKey(s, "inputs:")) {
      for (std::string& v : splitWorkCSV(rest("inputs:"))) item.Inputs.push_back(std::move(v));
    } else if (hasKey(s, "constraints:")) {
      for (std::string& v : splitWorkCSV(rest("constraints:"))) item.Constraints.push_back(std::move(v));
    } else if (hasKey(s, "needs:")) {
      appendCapNames(item.Needs, rest("needs:"));
    } else if (hasKey(s, "loaded:")) {
      appendCapNames(item.Loaded, rest("loaded:"));
    } else if (!s.empty()) {
      // A blank segment is no part of the task: "| goal: x" alone must
      // leave the task as it was, not make it empty.
      stay.emplace_back(s);
    }
  }
  if (!stay.empty()) item.What = text::join(stay, " | ");
}

bool attachWorkNote(WorkItem& item, std::string_view line) {
  if (line.find("<!--") == std::string_view::npos) return false;
  if (auto m = core::find(kOutNote, line)) {
    item.Progress = clipProgress((*m)[1]);
  } else if (auto m = core::find(kFilesNote, line)) {
    item.Changed = cleanWorkPaths(text::split((*m)[1], "、"));
  } else if (auto m = core::find(kRefsNote, line)) {
    item.Refs = cleanWorkRefs(text::split((*m)[1], "、"));
  } else {
    return false;
  }
  return true;
}

WorkList ParseWorkMarkdown(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  WorkList list;
  list.Version = readRevision(text);
  for (const std::string& raw : text::split(text, "\n")) {
    std::string_view line = core::text::trim(raw);
    // An item line is recognised before a note line, so a task that quotes
    // an HTML comment ("删掉 <!-- out: 旧 --> 注释") stays an item instead of
    // overwriting the previous item's progress.
    std::optional<WorkItem> item;
    if (auto check = parseWorkCheck(line)) {
      item = parseWorkItemRest(check->rest, check->status, list.Items.size() + 1);
    }
    if (item) {
      // The 200th item keeps its own notes; nothing after the next item
      // line is read.
      if (list.Items.size() == kMaxFileItems) break;
      list.Items.push_back(std::move(*item));
      continue;
    }
    if (!list.Items.empty()) attachWorkNote(list.Items.back(), line);
  }
  list.SanitizeDAG();
  return list;
}

std::mutex& workLock(std::string_view key) {
  static std::mutex tableMu;
  // Never shrunk: holders keep references to the mutexes.
  static auto* table = new std::map<std::string, std::unique_ptr<std::mutex>, std::less<>>();
  std::string k = core::path::clean(key);
  std::lock_guard<std::mutex> hold(tableMu);
  auto& slot = (*table)[k];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

std::optional<WorkList> readWorkFileUnlocked(std::string_view siteFolder) {
  // Read where it really lies inside the site: a link must not lead out.
  auto path = core::confine(siteFolder, kLegacyWorkFile);
  if (!path.ok()) return std::nullopt;
  auto text = core::readFile(*path);
  if (!text.ok()) return std::nullopt;
  return ParseWorkMarkdown(*text);
}

std::optional<WorkList> ReadWorkFile(std::string_view siteFolder) {
  if (core::text::trim(siteFolder).empty()) return std::nullopt;
  std::lock_guard<std::mutex> hold(workLock(siteFolder));
  return readWorkFileUnlocked(siteFolder);
}

}  // namespace tevako::kernel::work
