#include "kernel/guard/compact.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/json.h"
#include "core/path.h"
#include "core/text.h"
#include "kernel/catalog/catalog.h"
#include "kernel/llm/tool_args.h"

namespace tevako::kernel::guard {

namespace {

using agentfw::Message;
using agentfw::Role;
using Args = std::map<std::string, std::string>;

// Shorter texts are cheap to keep; longer ones are worth a note.
constexpr size_t kBulkChars = 400;
constexpr std::string_view kFailed = "失败：";

// What compaction knows of one tool call of the history.
struct SentCall {
  std::string name;
  // Null when the arguments yield none. Shared with the call record when
  // the model client read them there, else read here.
  std::shared_ptr<const Args> args;
  std::string result;  // the answering tool message; "" until one is seen
};

// Every call of the history in call order. A call is found by its place,
// not by its id alone: calls written as text get the ids "text_1", "text_2",
// … anew in every reply, so one id may stand for many calls, and each answer
// belongs to the latest call with its id before it.
using Records = std::vector<SentCall>;

bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

// The "path" argument in the one form paths are compared in: slashes,
// trimmed, cleaned lexically, without a leading "./".
std::string argPath(const SentCall& c) {
  if (!c.args) return {};
  auto it = c.args->find("path");
  if (it == c.args->end()) return {};
  std::string p = it->second;
  std::replace(p.begin(), p.end(), '\\', '/');
  std::string_view t = core::text::trim(p);
  if (t.empty()) return {};
  std::string cleaned = core::path::clean(t);
  if (cleaned.starts_with("./")) cleaned.erase(0, 2);
  return cleaned;
}

// A change landed on disk: any answer but a failure, or a failure that says
// the file was written anyway.
bool wroteToDisk(std::string_view result) {
  if (result.empty()) return false;
  if (result.starts_with(kFailed)) return contains(result, "文件已经落盘");
  return true;
}

// Locator reads (node or line numbers) that a later write may have shifted,
// by place in `calls`.
std::vector<bool> staleLocators(const Records& calls) {
  std::vector<bool> stale(calls.size(), false);
  std::unordered_set<std::string> written;
  bool everything = false;  // a later write may have changed any file
  for (size_t i = calls.size(); i-- > 0;) {
    const SentCall& c = calls[i];
    std::string path = argPath(c);
    if (catalog::Has(c.name, catalog::kLocatorRead)) {
      if (!path.empty() && (everything || written.contains(path))) stale[i] = true;
    } else if (catalog::Has(c.name, catalog::kLocatorChange) && wroteToDisk(c.result)) {
      if (!path.empty() && c.name != catalog::kReplaceAll && c.name != catalog::kUndoTurn) {
        written.insert(std::move(path));
      } else {
        everything = true;
      }
    }
  }
  return stale;
}

// The assistant message with the landed bodies of its write calls replaced
// by notes; nullopt when no call changes. Its calls are records[first], ….
std::optional<Message> compactCalls(const Message& m, const Records& records, size_t first,
                                    std::optional<size_t> latestReplacenode) {
  std::optional<Message> out;
  for (size_t i = 0; i < m.toolCalls.size(); ++i) {
    const agentfw::ToolCall& call = m.toolCalls[i];
    std::string_view bodyArg = catalog::BodyArg(call.name);
    if (bodyArg.empty()) continue;
    const SentCall& c = records[first + i];
    if (!c.args || c.result.empty()) continue;
    bool failed = c.result.starts_with(kFailed) || contains(c.result, "缺少必填参数");
    bool replacenode = call.name == catalog::kReplaceNode;
    // A failed write must be sent again whole, so its body stays in view; a
    // failed replacenode is retried with a fresh node, so its html may go.
    if (failed && !replacenode) continue;
    // The latest good replacenode is the model's template for the next one.
    if (!failed && replacenode && latestReplacenode == first + i) continue;
    auto body = c.args->find(std::string(bodyArg));
    if (body == c.args->end()) continue;
    size_t chars = core::text::count(body->second);
    if (chars < kBulkChars) continue;

    std::string advice;
    if (replacenode) {
      advice = "下一次 replacenode 禁止复制本句。path、id 必须单独成键写在 html 前面。改色用 replacetext，不要把整份 style 再塞进来。";
    } else {
      auto path = c.args->find("path");
      advice = fmt::format("下一次 {} 必须重新提交完整{}，path 写在 content 前面，禁止复制本句，禁止只传 path。", call.name,
                           BodyWord(path == c.args->end() ? std::string_view() : path->second));
    }
    core::json::Json obj = core::json::Json::object();
    for (const auto& [k, v] : *c.args) {
      if (k == "_saved") continue;
      obj[k] = k == body->first ? fmt::format("（已写入 {} 字，正文略。{}）", chars, advice) : v;
    }
    if (!out) out = m;
    out->toolCalls[i].arguments = core::json::write(obj);
    out->toolCalls[i].parsedArguments = nullptr;
  }
  return out;
}

}  // namespace

std::string BodyWord(std::string_view path) {
  std::string p = core::text::lowerAscii(core::text::trim(path));
  auto endsWith = [&p](std::string_view s) { return p.size() >= s.size() && p.compare(p.size() - s.size(), s.size(), s) == 0; };
  if (p.empty() || endsWith(".html") || endsWith(".htm")) return " HTML";
  return "文件正文";
}

std::vector<Message> compactHistory(const std::vector<Message>& messages) {
  // 1. The calls of the history and their answers.
  Records calls;                                   // in call order
  std::unordered_map<std::string, size_t> latest;  // call id → its latest call so far
  std::vector<size_t> place(messages.size());      // an assistant message's first call; a tool message's call
  std::vector<bool> answers(messages.size(), false);
  for (size_t i = 0; i < messages.size(); ++i) {
    const Message& m = messages[i];
    if (m.role == Role::kAssistant) {
      place[i] = calls.size();
      for (const agentfw::ToolCall& call : m.toolCalls) {
        SentCall c{call.name, call.parsedArguments, ""};
        if (!c.args) {
          Args args = llm::ParseToolArgs(call.arguments);
          if (!args.empty()) c.args = std::make_shared<const Args>(std::move(args));
        } else if (c.args->empty()) {
          c.args = nullptr;
        }
        latest[call.id] = calls.size();
        calls.push_back(std::move(c));
      }
    } else if (m.role == Role::kTool) {
      auto it = latest.find(m.toolCallId);
      if (it == latest.end()) continue;  // a result before any call with its id
      calls[it->second].result = m.content;
      place[i] = it->second;
      answers[i] = true;
    }
  }

  // 2. The latest replacenode that succeeded.
  std::optional<size_t> latestReplacenode;
  for (size_t i = calls.size(); i-- > 0;) {
    const SentCall& c = calls[i];
    if (c.name == catalog::kReplaceNode && !c.result.empty() && !c.result.starts_with(kFailed)) {
      latestReplacenode = i;
      break;
    }
  }

  // 3. File reads superseded by a later read or a whole rewrite.
  std::unordered_map<size_t, std::string> marks;     // call → why it is stale
  std::unordered_map<std::string, size_t> lastRead;  // path → call
  for (size_t i = 0; i < calls.size(); ++i) {
    const SentCall& c = calls[i];
    if (c.name != catalog::kReadFile && c.name != catalog::kWriteFile) continue;
    std::string path = argPath(c);
    if (path.empty()) continue;
    auto last = lastRead.find(path);
    if (c.name == catalog::kReadFile) {
      if (last != lastRead.end()) marks[last->second] = "之后已重新读取";
      lastRead[path] = i;
    } else if (last != lastRead.end() && c.result.starts_with("已写入")) {
      marks[last->second] = "之后已整份改写";
      lastRead.erase(last);
    }
  }

  // 4. Locator reads made stale by later writes.
  std::vector<bool> stale = staleLocators(calls);

  // 5. The new list: the same messages, copies where something changed.
  std::vector<Message> out;
  out.reserve(messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    const Message& m = messages[i];
    if (answers[i]) {
      size_t call = place[i];
      auto mark = marks.find(call);
      if (mark != marks.end()) {
        size_t chars = core::text::count(m.content);
        if (chars >= kBulkChars) {
          Message c = m;
          c.content = fmt::format("（已读取 {}，共 {} 字；{}，此处正文略。需要原文请重新 readfile）",
                                  argPath(calls[call]), chars, mark->second);
          out.push_back(std::move(c));
          continue;
        }
      } else if (stale[call]) {
        Message c = m;
        c.content = fmt::format(
            "（注意：读完这次之后 {} 已被修改，下面的节点编号和行号可能已经移位，按编号或行号再改前先重新 pagetree / "
            "findline；原文片段仍可用于 replacetext。）\n{}",
            argPath(calls[call]), m.content);
        out.push_back(std::move(c));
        continue;
      }
    } else if (m.role == Role::kAssistant && !m.toolCalls.empty()) {
      if (auto c = compactCalls(m, calls, place[i], latestReplacenode)) {
        out.push_back(std::move(*c));
        continue;
      }
    }
    out.push_back(m);
  }
  return out;
}

}  // namespace tevako::kernel::guard
