// The chat turn as the page receives it, and the reading of the kernel's
// result lines.
#include "app/chat.h"

#include "core/json.h"
#include "core/text.h"
#include "kernel/catalog/catalog.h"
#include "kernel/guard/guard.h"
#include "kernel/tool/local/route.h"

namespace tevako::app {

namespace {

// Reads the kernel's result lines into tool entries and writes chat turns and records as JSON. In
// a line, the text before the first full-width colon holds the tool name, which resultFunc picks
// out, and the text after it is the detail. chatTools and touchedFiles both rely on resultFunc and
// failedLine, so a change to either shifts what is shown and what counts as a file change. The
// functions share no mutable state and can be called in any order.
constexpr std::string_view kColon = "：";

// An empty list becomes null, not an empty array, so a reader of the JSON must accept both forms.
void stringsOrNull(core::json::Writer& w, const std::vector<std::string>& list) {
  if (list.empty()) {
    w.null();
    return;
  }
  w.beginArray();
  for (const auto& s : list) w.string(s);
  w.endArray();
}

void tools(core::json::Writer& w, const std::vector<ChatTool>& list) {
  w.beginArray();
  // toJson already yields finished JSON, so it goes in raw; writing it as a string would quote and
  // escape it.
  for (const auto& t : list) w.raw(toJson(t));
  w.endArray();
}

// substr clamps to the length of s, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

std::string toJson(const ChatTool& t) {
  core::json::Writer w;
  w.beginObject().key("name").string(t.name).key("status").string(t.status).key("line").string(t.line);
  if (!t.desc.empty()) w.key("desc").string(t.desc);
  w.endObject();
  return w.take();
}

// Every key but turnId is written even when its value is empty or false.
std::string toJson(const ChatTurn& t) {
  core::json::Writer w;
  w.beginObject();
  w.key("note").string(t.note);
  w.key("reply").string(t.reply);
  w.key("questions");
  stringsOrNull(w, t.questions);
  w.key("changes").string(t.changes);
  w.key("preview").boolean(t.preview);
  w.key("tools");
  if (t.tools.empty()) {
    w.null();
  } else {
    tools(w, t.tools);
  }
  w.key("filesChanged").boolean(t.filesChanged);
  w.key("changedFiles");
  stringsOrNull(w, t.changedFiles);
  w.key("needModel").boolean(t.needModel);
  w.key("needLogin").boolean(t.needLogin);
  if (!t.turnId.empty()) w.key("turnId").string(t.turnId);
  w.endObject();
  return w.take();
}

// Unlike a turn, a record drops empty and false fields; only role and at are always there, so a
// missing key means empty or false.
std::string toJson(const ChatRecord& r) {
  core::json::Writer w;
  w.beginObject();
  w.key("role").string(r.role);
  if (!r.text.empty()) w.key("text").string(r.text);
  w.key("at").string(r.at);
  if (!r.note.empty()) w.key("note").string(r.note);
  if (!r.reply.empty()) w.key("reply").string(r.reply);
  if (!r.questions.empty()) {
    w.key("questions");
    stringsOrNull(w, r.questions);
  }
  if (!r.changes.empty()) w.key("changes").string(r.changes);
  if (!r.tools.empty()) {
    w.key("tools");
    tools(w, r.tools);
  }
  if (r.preview) w.key("preview").boolean(true);
  if (r.needModel) w.key("needModel").boolean(true);
  if (r.needLogin) w.key("needLogin").boolean(true);
  if (!r.turnId.empty()) w.key("turnId").string(r.turnId);
  w.endObject();
  return w.take();
}

// Leaves role, text and at for the caller to fill, and does not carry over filesChanged or
// changedFiles.
ChatRecord agentRecordOf(const ChatTurn& t) {
  ChatRecord r;
  r.note = t.note;
  r.reply = t.reply;
  r.questions = t.questions;
  r.changes = t.changes;
  r.tools = t.tools;
  r.preview = t.preview;
  r.needModel = t.needModel;
  r.needLogin = t.needLogin;
  r.turnId = t.turnId;
  return r;
}

bool changesFiles(std::string_view tool) { return kernel::catalog::Has(tool, kernel::catalog::kShownChange); }

// Takes the last field before "参数" that is not empty and starts with neither a slash nor a digit.
// For "12 read_file /a/b 参数 x：ok" the head splits into 12, read_file, /a/b, 参数 and x; the number
// and the path are skipped, 参数 ends the search, and read_file is returned. Without a colon the
// whole line is the head.
std::string resultFunc(std::string_view line) {
  std::string_view head = line.substr(0, line.find(kColon));
  head = core::text::trim(head);
  // Fields split at tabs, blanks, "," and "，".
  std::vector<std::string_view> fields;
  size_t start = 0;
  // Runs one step past the last character so that the end counts as a separator and the final
  // field is stored too. The end test must come before head[i] is read.
  for (size_t i = 0; i <= head.size();) {
    size_t sepLen = 0;
    if (i == head.size()) {
      sepLen = 1;
    } else if (head[i] == '\t' || head[i] == ' ' || head[i] == ',') {
      sepLen = 1;
    } else if (startsWith(head.substr(i), "，")) {
      // The full-width comma takes several bytes in UTF-8, so the scan has to skip its whole
      // length or the next field would begin in the middle of a character.
      sepLen = std::string_view("，").size();
    }
    if (sepLen == 0) {
      ++i;
      continue;
    }
    fields.push_back(head.substr(start, i - start));
    i += sepLen;
    start = i;
  }
  std::string_view candidate;
  for (std::string_view f : fields) {
    if (startsWith(f, "参数")) break;
    if (f.empty() || f[0] == '/') continue;
    if (f[0] >= '0' && f[0] <= '9') continue;
    candidate = f;
  }
  // When no field qualifies, as in "12 /a", the whole trimmed head serves as the name.
  return std::string(candidate.empty() ? head : candidate);
}

// Searches the whole line, so a marker in the detail after the colon also counts as a failure.
bool failedLine(std::string_view line) {
  return line.find("失败") != std::string_view::npos || line.find("未执行") != std::string_view::npos;
}

std::vector<ChatTool> chatTools(const std::vector<std::string>& lines) {
  std::vector<ChatTool> out;
  for (const auto& line : lines) {
    ChatTool t;
    t.name = resultFunc(line);
    t.status = failedLine(line) ? "failed" : "done";
    size_t colon = line.find(kColon);
    // The line is made a view before substr; std::string::substr would return a temporary and
    // leave rest dangling. Without a colon, rest is empty.
    std::string_view rest = colon == std::string::npos ? std::string_view() : std::string_view(line).substr(colon + kColon.size());
    t.line = kernel::guard::ToolMark(t.name, rest);
    t.desc = kernel::tool::local::Desc(t.name);
    out.push_back(std::move(t));
  }
  return out;
}

// A failed line never counts, even if its tool is one that changes files.
bool touchedFiles(const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    if (!failedLine(line) && changesFiles(resultFunc(line))) return true;
  }
  return false;
}

std::string visibleNote(std::string_view note) {
  std::string_view t = core::text::trim(note);
  // The first marker hides a note only when it is the entire note, while the second hides any note
  // that begins with it.
  if (t.empty() || t == "[无工作流]" || startsWith(t, "[工作流]")) return "";
  return std::string(t);
}

std::string oneLine(std::string_view text) {
  // Trimming comes first so that line breaks at the ends vanish instead of turning into spaces.
  // Inner breaks are swapped one for one, so two in a row leave two spaces.
  std::string t(core::text::trim(text));
  for (char& c : t) {
    if (c == '\n') c = ' ';
  }
  return core::text::prefix(t, 180);
}

}  // namespace tevako::app
