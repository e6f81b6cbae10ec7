// The chat history a site hands back to the page: an older history file
// imported once, answers stored as a bare placeholder repaired from the
// trace, the stored rows read back; the undo of one turn; the model trace
// for the debug view.
#include "app/history.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "app/app.h"
#include "core/confine.h"
#include "core/files.h"
#include "core/json.h"
#include "core/path.h"
#include "core/text.h"
#include "kernel/dialogue/question.h"
#include "kernel/run/settle.h"

namespace tevako::app {

namespace {

namespace json = core::json;

// The refusal of an undo while a turn is still running.
constexpr std::string_view kUndoBusy = "上一轮对话正在执行中，请稍候或点击停止后再撤回";

// A repaired answer lies between five minutes before and one minute after
// the minute its row was stored.
constexpr auto kRepairBefore = std::chrono::seconds(300);
constexpr auto kRepairAfter = std::chrono::seconds(60);

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

core::Status readTools(const json::ObjectReader& r, std::vector<ChatTool>& out) {
  const json::Json* list = r.find("tools");
  if (list == nullptr || list->is_null()) return {};
  if (!list->is_array()) return core::Error(json::kErrWrongType, "JSON 值的类型不符：字段 \"tools\" 应为数组");
  std::vector<ChatTool> tools;
  for (const json::Json& e : *list) {
    TEVAKO_ASSIGN_OR_RETURN(json::ObjectReader t, json::ObjectReader::of(e));
    ChatTool tool;
    TEVAKO_RETURN_IF_ERROR(t.read("name", tool.name));
    TEVAKO_RETURN_IF_ERROR(t.read("status", tool.status));
    TEVAKO_RETURN_IF_ERROR(t.read("line", tool.line));
    TEVAKO_RETURN_IF_ERROR(t.read("desc", tool.desc));
    tools.push_back(std::move(tool));
  }
  out = std::move(tools);
  return {};
}

// The site folders whose placeholders were already repaired in this run.
std::mutex& repairedMu() {
  static std::mutex mu;
  return mu;
}
std::set<std::string>& repairedFolders() {
  static std::set<std::string> folders;
  return folders;
}
// Marks `folder` and says whether it was unmarked, in one step.
bool firstRepair(const std::string& folder) {
  std::lock_guard lock(repairedMu());
  return repairedFolders().insert(folder).second;
}

// Two history reads at once must not import the same file twice.
std::mutex& importMu() {
  static std::mutex mu;
  return mu;
}

}  // namespace

// ---- records ----

core::Result<ChatRecord> chatRecordFromJson(const json::Json& j) {
  TEVAKO_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::of(j));
  ChatRecord rec;
  TEVAKO_RETURN_IF_ERROR(r.read("role", rec.role));
  TEVAKO_RETURN_IF_ERROR(r.read("text", rec.text));
  TEVAKO_RETURN_IF_ERROR(r.read("at", rec.at));
  TEVAKO_RETURN_IF_ERROR(r.read("note", rec.note));
  TEVAKO_RETURN_IF_ERROR(r.read("reply", rec.reply));
  TEVAKO_RETURN_IF_ERROR(r.read("questions", rec.questions));
  TEVAKO_RETURN_IF_ERROR(r.read("changes", rec.changes));
  TEVAKO_RETURN_IF_ERROR(readTools(r, rec.tools));
  TEVAKO_RETURN_IF_ERROR(r.read("preview", rec.preview));
  TEVAKO_RETURN_IF_ERROR(r.read("needModel", rec.needModel));
  TEVAKO_RETURN_IF_ERROR(r.read("needLogin", rec.needLogin));
  TEVAKO_RETURN_IF_ERROR(r.read("turnId", rec.turnId));
  return rec;
}

core::Result<ChatRecord> chatRecordFromText(std::string_view text) {
  TEVAKO_ASSIGN_OR_RETURN(json::Json j, json::parse(text));
  return chatRecordFromJson(j);
}

std::string toJson(const std::vector<ChatRecord>& list) {
  json::Writer w;
  w.beginArray();
  for (const ChatRecord& r : list) w.raw(toJson(r));
  w.endArray();
  return w.take();
}

std::string toJson(const ChatUndo& u) {
  json::Writer w;
  w.beginObject();
  w.key("turnId").string(u.turnId);
  w.key("files").beginArray();
  for (const std::string& f : u.files) w.string(f);
  w.endArray();
  w.key("message").string(u.message);
  w.endObject();
  return w.take();
}

std::string traceRowsJson(const std::vector<kernel::llm::ModelTrace>& rows) {
  json::Writer w;
  w.beginArray();
  for (const kernel::llm::ModelTrace& t : rows) w.raw(kernel::llm::toJson(t));
  w.endArray();
  return w.take();
}

std::string toJson(const TracePage& p) {
  json::Writer w;
  w.beginObject();
  w.key("rows").raw(traceRowsJson(p.rows));
  w.key("next").number(static_cast<int64_t>(p.next));
  w.endObject();
  return w.take();
}

// ---- finding the final words ----

bool placeholderReply(std::string_view reply) {
  std::string_view t = core::text::trim(reply);
  return t == "已执行" || t == "已执行。";
}

bool toolDump(std::string_view text) {
  bool any = false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = core::text::trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    if (!line.starts_with("调用 ") && !line.starts_with("[工作流]")) return false;
    any = true;
  }
  return any;
}

std::vector<FinalReply> finalReplies(const std::vector<kernel::llm::ModelTrace>& entries) {
  std::vector<FinalReply> out;
  const kernel::llm::ModelTrace* pending = nullptr;
  auto flush = [&] {
    const kernel::llm::ModelTrace* e = std::exchange(pending, nullptr);
    if (e == nullptr || contains(e->Title, "失败") || toolDump(e->Body)) return;
    std::string visible = kernel::dialogue::VisibleReply(e->Body);
    if (core::text::trim(visible).empty() || placeholderReply(visible)) return;
    core::Result<core::SysTime> at = core::parseRFC3339(e->Time);
    if (!at.ok()) return;
    out.push_back({*at, std::move(visible)});
  };
  for (const kernel::llm::ModelTrace& e : entries) {
    if (contains(e.Title, "发给模型") && contains(e.Title, "接待")) {
      flush();
    } else if (e.Title.starts_with("模型返回")) {
      pending = &e;
    }
  }
  flush();
  return out;
}

// ---- the history ----

void App::importChatFile(const localfs::Store& store) {
  std::lock_guard lock(importMu());
  // The file as it lies inside the site: a "logo" leading out is not read.
  core::Result<std::string> path = core::confine(core::path::clean(store.Root), "logo/chat.json");
  if (!path.ok()) return;
  core::Result<std::string> text = core::readFile(*path);
  if (!text.ok()) return;
  core::Result<json::Json> list = json::parse(*text);
  if (!list.ok() || !list->is_array()) return;
  std::vector<ChatRecord> records;
  for (const json::Json& e : *list) {
    core::Result<ChatRecord> r = chatRecordFromJson(e);
    if (!r.ok()) return;  // not a history file: left for the next try
    records.push_back(std::move(*r));
  }
  for (const ChatRecord& r : records) (void)store.AppendChat(r.role, r.at, toJson(r));
  std::error_code ec;
  std::filesystem::rename(*path, *path + ".bak", ec);
}

void App::fillMissedReplies(const localfs::Store& store) {
  if (!firstRepair(core::path::clean(store.Root))) return;
  core::Result<std::vector<localfs::ChatRow>> rows = store.ListChat();
  if (!rows.ok()) return;
  struct Missed {
    int64_t id;
    std::string at;
    ChatRecord record;
  };
  std::vector<Missed> missed;
  for (const localfs::ChatRow& row : *rows) {
    if (row.Role != "agent") continue;
    core::Result<ChatRecord> r = chatRecordFromText(row.Body);
    if (r.ok() && placeholderReply(r->reply)) missed.push_back({row.ID, row.At, std::move(*r)});
  }
  if (missed.empty()) return;
  core::Result<std::vector<kernel::llm::ModelTrace>> trace = kernel::llm::ReadTrace(store.Root);
  if (!trace.ok() || trace->empty()) return;
  std::vector<FinalReply> finals = finalReplies(*trace);
  if (finals.empty()) return;
  std::vector<bool> used(finals.size(), false);
  for (Missed& m : missed) {
    core::Result<core::SysTime> at = core::parseLocalMinute(m.at);
    if (!at.ok()) continue;
    // The latest unused reply of the window wins.
    for (size_t i = finals.size(); i-- > 0;) {
      if (used[i] || finals[i].at < *at - kRepairBefore || finals[i].at > *at + kRepairAfter) continue;
      used[i] = true;
      m.record.reply = finals[i].text;
      (void)store.UpdateChat(m.id, toJson(m.record));
      break;
    }
  }
}

core::Result<std::vector<ChatRecord>> App::ChatHistory() {
  core::Result<localfs::Store> store = files();
  if (!store.ok()) return std::vector<ChatRecord>{};
  importChatFile(*store);
  fillMissedReplies(*store);
  core::Result<std::vector<localfs::ChatRow>> rows = store->ListChat();
  (void)store->Close();
  if (!rows.ok()) return std::move(rows).error();
  std::vector<ChatRecord> out;
  out.reserve(rows->size());
  for (const localfs::ChatRow& row : *rows) {
    core::Result<ChatRecord> r = chatRecordFromText(row.Body);
    if (!r.ok()) continue;
    r->role = row.Role;
    r->at = row.At;
    out.push_back(std::move(*r));
  }
  return out;
}

// ---- undo ----

core::Result<ChatUndo> App::UndoTurn(const std::string& turnId) {
  if (chatBusy()) return errString(kUndoBusy);
  core::Result<localfs::Store> store = files();
  if (!store.ok()) return std::move(store).error();
  const std::string root = store->Root;
  (void)store->Close();
  core::Result<kernel::tool::api::UndoReport> report = kernel::run::UndoWorkspace(
      root, core::text::trim(turnId), true,
      [this](const core::Context& ctx, const kernel::tool::APIRequest& req) { return serverExec(ctx, req); },
      [this](const core::Context& ctx, std::string_view risk) { return confirmDelete(ctx, risk); });
  if (!report.ok()) return std::move(report).error();
  // The marks of the undone turn go with it, on the runner of this folder.
  if (std::shared_ptr<kernel::run::Runner> r = currentRunner(); r && r->Dir == root) r->ClearAfterUndo();
  emit("resources");
  return ChatUndo{report->RunID, report->Files, report->Message};
}

// ---- the model trace ----

core::Result<TracePage> App::ModelTracePage(int64_t offset, int64_t limit) {
  core::Result<localfs::Store> store = files();
  if (!store.ok()) return TracePage{};
  const std::string root = store->Root;
  (void)store->Close();
  auto clampInt = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); };
  core::Result<kernel::llm::TracePage> page = kernel::llm::ReadTracePage(root, clampInt(offset), clampInt(limit));
  if (!page.ok()) return std::move(page).error();
  return TracePage{std::move(page->Entries), page->Next};
}

core::Result<std::vector<kernel::llm::ModelTrace>> App::ModelTrace() {
  TEVAKO_ASSIGN_OR_RETURN(TracePage page, ModelTracePage(0, 10));
  return std::move(page.rows);
}

}  // namespace tevako::app
