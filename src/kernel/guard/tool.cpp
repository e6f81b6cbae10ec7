#include "kernel/guard/tool.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "advise/advise.h"
#include "core/text.h"
#include "kernel/catalog/catalog.h"
#include "kernel/guard/internal/args.h"
#include "kernel/llm/mask.h"
#include "kernel/llm/tool_args.h"
#include "kernel/policy/reject.h"

namespace tevako::kernel::guard {

namespace {

constexpr std::string_view kCachedHead = "（与上次相同的调用，期间没有写入，结果未变化，以下是上次的结果；不要再原样重复）\n";
constexpr std::string_view kRepeatedCheck =
    "\n刚才已经报过同样的校验条目。不要原样重交这一页：先写出列出的期望路径，或改掉本页链接后再写。";

bool blankArg(const Args& args, std::string_view key) { return internal::trimmedArg(args, key).empty(); }

// Holds are kept per tool and target, or per tool when the call has none.
std::string holdKey(std::string_view name, const Args& args) {
  std::string target = callTarget(args);
  return target.empty() ? std::string(name) : fmt::format("{}\t{}", name, target);
}

// The refusal of a held call; counts one refusal of the rule "tool_hold".
std::string holdAgainMsg(std::string_view name, const Args& args) {
  std::string target = callTarget(args);
  if (target.empty()) {
    return policy::RejectText("tool_hold", fmt::format("同一错误已经出现过，本轮不要再调用 {}", name),
                              "交回上一层说明原因，不要重试");
  }
  return policy::RejectText("tool_hold", fmt::format("同一错误已经出现过，本轮不要再对「{}」调用 {}", target, name),
                            "换函数、换路径或改参数后再试；不要对这一对象原样重交，其它对象照常处理");
}

core::Error circuitError(std::string_view message, std::string result) {
  return core::Error::withPayload(ErrCircuitOpen, fmt::format("{}: {}", ErrCircuitOpen.text, message),
                                  CircuitResult{std::move(result)});
}

// The whole text reads as a number of type T (a leading "+" allowed).
template <class T>
bool readsAs(std::string_view v) {
  if (v.starts_with('+')) {
    v.remove_prefix(1);
    if (v.starts_with('-')) return false;
  }
  T n{};
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  return ec == std::errc() && end == v.data() + v.size();
}

bool readsBool(std::string_view v) {
  std::string l = core::text::lower(v);
  for (std::string_view w : {"0", "1", "no", "yes", "true", "false", "是", "否"}) {
    if (l == w) return true;
  }
  return false;
}

// The refusal of the first argument that does not read as its parameter's
// type; nullopt when all do. Blank arguments are left to the required check.
std::optional<std::string> validateParamTypes(const llm::ToolSpec& spec, const Args& args) {
  for (const llm::ToolParam& p : spec.Params) {
    std::string v = internal::trimmedArg(args, p.Name);
    if (v.empty()) continue;
    std::string type = core::text::lowerAscii(core::text::trim(p.Type));
    if (type == "int" || type == "integer") {
      if (!readsAs<int64_t>(v)) {
        return advise::Text(fmt::format("[{}] 填了「{}」，必须是整数", p.Name, v),
                            fmt::format("把 {} 改成整数，例如 1，再调用 {}", p.Name, spec.Name));
      }
    } else if (type == "number") {
      if (!readsAs<double>(v)) {
        return advise::Text(fmt::format("[{}] 填了「{}」，必须是数字", p.Name, v),
                            fmt::format("把 {} 改成数字再调用 {}", p.Name, spec.Name));
      }
    } else if (type == "bool" || type == "boolean") {
      if (!readsBool(v)) {
        return advise::Text(fmt::format("[{}] 填了「{}」，必须是布尔值", p.Name, v),
                            fmt::format("把 {} 改成 true 或 false 再调用 {}", p.Name, spec.Name));
      }
    }
  }
  return std::nullopt;
}

// The refusal of a call that lacks required arguments; nullopt when none is missing.
std::optional<std::string> missingParams(const llm::ToolSpec& spec, const Args& args) {
  std::string missing;
  for (const llm::ToolParam& p : spec.Params) {
    if (p.Optional || !blankArg(args, p.Name)) continue;
    if (!missing.empty()) missing += ", ";
    missing += p.Name;
  }
  if (missing.empty()) return std::nullopt;
  std::string fix;
  // Long bodies push the arguments written after them past the model's
  // output limit; the fix says to put the short ones first.
  if (spec.Name == catalog::kReplaceNode) {
    fix = "大段 style 不要整份放进 html，输出会把 path/id 挤掉。改色、改一句用 replacetext；必须换节点时 path、id 单独成键写在 html 前面。";
  } else if (spec.Name == catalog::kWriteFile) {
    fix = fmt::format("path 必须单独成键写在 content 前面，长正文会把排在后面的 path 截掉。补上 [{}] 后再调用 writefile。", missing);
  } else {
    fix = fmt::format("把缺少的参数单独成键写在长正文前面再调用 {}，不要原样重交。", spec.Name);
  }
  return advise::Text(fmt::format("{} 缺少必填参数 [{}]", spec.Name, missing), fix);
}

// A writefile without a path writes the current item's file, or the one
// file that every successful read of the turn named.
void fillWritefilePath(const Guard& g, Args& args) {
  if (!blankArg(args, "path")) return;
  std::string wf(core::text::trim(g.WorkFile));
  if (!wf.empty()) {
    args["path"] = wf;
    return;
  }
  std::string found;
  for (auto it = g.Calls.rbegin(); it != g.Calls.rend(); ++it) {
    if (!it->OK || it->Args.empty() || !catalog::Has(it->Name, catalog::kPathRead)) continue;
    std::string p = internal::trimmedArg(it->Args, "path");
    if (p.empty()) continue;
    if (found.empty()) {
      found = p;
    } else if (p != found) {
      return;  // two files were read: which one is meant is not known
    }
  }
  if (!found.empty()) args["path"] = found;
}

// A replacenode or deletenode without path or id takes them from the latest
// readnode (or the path from a pagetree) — the id only when no write may
// have shifted node numbers since.
void fillReplacenodeHint(const Guard& g, Args& args) {
  bool wantPath = blankArg(args, "path");
  bool wantID = blankArg(args, "id");
  for (auto it = g.Calls.rbegin(); it != g.Calls.rend() && (wantPath || wantID); ++it) {
    if (!it->OK || it->Args.empty()) continue;
    if (catalog::Has(it->Name, catalog::kLocatorChange)) {
      wantID = false;
      continue;
    }
    auto path = it->Args.find("path");
    bool hasPath = path != it->Args.end() && !core::text::trim(path->second).empty();
    if (it->Name == catalog::kReadNode) {
      if (wantPath && hasPath) {
        args["path"] = path->second;
        wantPath = false;
      }
      auto id = it->Args.find("id");
      if (wantID && id != it->Args.end() && !core::text::trim(id->second).empty()) {
        args["id"] = id->second;
        wantID = false;
      }
    } else if (it->Name == catalog::kPageTree && wantPath && hasPath) {
      args["path"] = path->second;
      wantPath = false;
    }
  }
}

// A publishing tool, its name compared trimmed and lower-cased.
bool isPublishTool(std::string_view name) {
  return catalog::Has(core::text::lowerAscii(core::text::trim(name)), catalog::kPublish);
}

}  // namespace

agentfw::ParamType schemaParamType(std::string_view type) {
  std::string t = core::text::lowerAscii(core::text::trim(type));
  if (t == "int" || t == "integer" || t == "number") return agentfw::ParamType::kInteger;
  if (t == "bool" || t == "boolean") return agentfw::ParamType::kBoolean;
  return agentfw::ParamType::kString;
}

core::Result<agentfw::ToolInfo> Tool::Info(const core::Context&) {
  agentfw::ToolInfo info{Spec.Name, Spec.Desc, {}};
  for (const llm::ToolParam& p : Spec.Params) {
    // One entry per name: a name declared twice is one parameter (the later
    // declaration wins, in the first one's place), and a nameless one can
    // never be filled. Either would make the schema fail, and the tool would
    // reach the model without any parameter.
    if (p.Name.empty()) continue;
    agentfw::ParameterInfo param{p.Name, p.Desc, schemaParamType(p.Type), !p.Optional};
    auto same = std::find_if(info.params.begin(), info.params.end(),
                             [&](const agentfw::ParameterInfo& q) { return q.name == p.Name; });
    if (same != info.params.end()) {
      *same = std::move(param);
    } else {
      info.params.push_back(std::move(param));
    }
  }
  return info;
}

core::Result<std::string> Tool::InvokableRun(const agentfw::ToolCallContext& tc, std::string_view argumentsJson) {
  const core::Context& ctx = tc.context();
  const std::string& name = Spec.Name;
  Args args = llm::ParseToolArgs(argumentsJson);
  guard::Guard* g = Guard;

  // The rest of a model's batch of calls is skipped once the circuit opened.
  if (g && g->CircuitBlocks(Agent)) {
    return core::Error(ErrCircuitOpen, fmt::format("{}: 已熔断，本批其余调用已跳过", ErrCircuitOpen.text));
  }

  if (g) {
    if (name == catalog::kReplaceNode || name == catalog::kDeleteNode) {
      fillReplacenodeHint(*g, args);
    } else if (name == catalog::kWriteFile) {
      fillWritefilePath(*g, args);
    }
  }

  auto trace = [&](std::string_view text) { g->Note("工具返回 " + name, text); };
  // A refusal before the tool ran.
  auto refuse = [&](const std::string& text) -> core::Result<std::string> {
    g->LastErr = text;
    g->record(Agent, name, args, false);
    g->NoteRejected(Agent, name, args);
    return text;
  };

  std::string reminder;
  if (g) {
    CircuitCheck c = g->CheckCircuit(Agent, name, args);
    if (c.trip) {
      g->Tool(name, "failed", c.message);
      g->Note("工具熔断 " + name, c.message);
      g->LastErr = c.message;
      g->record(Agent, name, args, false);
      g->TripCircuitFor(Agent);
      return circuitError(c.message, g->CircuitFail(c.message));
    }
    if (!c.message.empty()) {
      g->Note("工具熔断提醒 " + name, c.message);
      reminder = std::move(c.message);
    }

    if (g->toolGone_.contains(name)) {
      std::string text = holdAgainMsg(name, {});
      g->Tool(name, "failed", text);
      trace(text);
      return refuse(text);
    }
  }

  std::optional<std::string> bad = missingParams(Spec, args);
  if (!bad) bad = validateParamTypes(Spec, args);
  if (bad) {
    if (!g) return *bad;
    g->Tool(name, "failed", *bad);
    g->Note("工具参数校验失败 " + name, *bad);
    return refuse(*bad);
  }

  std::string key = holdKey(name, args);
  if (g && g->toolHold_.contains(key)) {
    std::string text = holdAgainMsg(name, args);
    g->Tool(name, "failed", text);
    trace(text);
    return refuse(text);
  }

  if (g) {
    if (std::optional<std::string> cached = g->CachedRead(Agent, name, args)) {
      g->NoteCached(Agent, name, args);
      g->LastErr.clear();
      g->record(Agent, name, args, true);
      std::string result = std::string(kCachedHead) + *cached;
      if (!reminder.empty()) result = reminder + "\n" + result;
      g->Tool(name, "done", "复用上次结果");
      g->Note("工具复用 " + name, "与上次参数相同，返回缓存");
      return result;
    }
  }

  if (g) g->Tool(name, "running", "");
  core::Result<std::string> out =
      Run ? Run(ctx, llm::ToolCall{"", name, args}) : core::Result<std::string>(core::Error("工具没有实现：" + name));
  if (!g) return out;

  const core::Error* err = out.ok() ? nullptr : &out.error();
  std::optional<core::Error> done = ctx.err();
  g->LastErr = err ? err->message() : done ? done->message() : "";
  g->record(Agent, name, args, !err && !done);

  if (err && err->is(ErrNeedLogin)) {
    g->Tool(name, "failed", err->message());
    trace("失败：" + err->message());
    return g->Stop(*err);
  }
  if ((err && err->is(core::kCanceled)) || done) {
    // The user stopped the turn: no end note follows the "running" one.
    core::Error cancel = done ? *done : *err;
    return g->Stop(cancel);
  }

  std::string rule = err ? policy::RuleOf(err) : "";
  if (rule == "publish_review") {
    g->NoteRejected(Agent, name, args);
  } else {
    g->NoteCircuit(Agent, name, args, out.ok() ? std::string_view(*out) : std::string_view(), err);
  }

  std::string path = internal::trimmedArg(args, "path");
  if (!err) {
    std::string result = std::move(*out);
    if (!reminder.empty() && !result.empty()) result = reminder + "\n" + result;
    g->releaseHeldWrites(name, path);
    g->toolFail_.erase(key);
    g->Tool(name, "done", result);
    trace(result);
    return result;
  }

  // A publish that waits for review is not the model's fault: no hold.
  if (rule == "publish_review") {
    std::string text = "失败：" + advise::ForModel(*err);
    g->Tool(name, "failed", text);
    trace(text);
    return text;
  }

  std::string stamp = failStamp(err);
  if (err->is(ErrWriteCheck)) {
    // The file is on disk; the model must fix what the check lists, which a
    // hold would only get in the way of.
    std::string text = advise::ForModel(*err);
    auto seen = g->toolFail_.find(key);
    if (seen != g->toolFail_.end() && seen->second == stamp) {
      text += kRepeatedCheck;
    } else {
      g->toolFail_[key] = stamp;
    }
    g->releaseHeldWrites(name, path);
    g->Tool(name, "failed", text);
    trace(text);
    return text;
  }

  std::string text = "失败：" + advise::ForModel(*err);
  if ((name == catalog::kSetWorkList || name == catalog::kDoneWork) && !rule.empty()) {
    // The work-list tools refuse to make the model fix the list; it must be
    // able to try again at once.
    g->toolFail_.erase(key);
    g->toolHold_.erase(key);
    g->toolGone_.erase(name);
    g->Tool(name, "failed", text);
    trace(text);
    return text;
  }

  auto seen = g->toolFail_.find(key);
  if (seen != g->toolFail_.end() && seen->second == stamp) {
    g->toolHold_.insert(key);
    if (key == name) {
      g->toolGone_.insert(name);
      if (!circuitExempt(name)) {
        text += "。同一错误已经出现过，本轮不再调用 " + name;
        g->Tool(name, "failed", text);
        trace(text);
        std::vector<std::string> done;
        if (g->toolCircuit_) {
          auto rec = g->toolCircuit_->items.find(g->itemKey());
          if (rec != g->toolCircuit_->items.end()) done = rec->second.done;
        }
        g->lastTrip_ = CircuitTrip{"same_error", std::move(done), {}};
        g->TripCircuitFor(Agent);
        return circuitError(text, g->CircuitFail(text));
      }
    }
    text += "。" + holdAgainMsg(name, args);
  } else {
    g->toolFail_[key] = stamp;
  }
  g->Tool(name, "failed", text);
  trace(text);
  return text;
}

// --- Guard: the bookkeeping of guarded tool calls ---

void Guard::record(std::string_view agent, std::string_view name, const Args& args, bool ok) {
  std::vector<std::string> paths;
  if (TakePaths) paths = TakePaths();  // drained on every call: a failed call's paths are dropped
  Args masked = llm::SanitizeArgs(name, args);
  Calls.push_back(Call{std::string(agent), std::string(name), masked, ok, ok ? std::move(paths) : std::vector<std::string>{}});
  if (OnRecord) OnRecord(name, masked, ok);
}

void Guard::releaseHeldWrites(std::string_view name, std::string_view path) {
  if (toolHold_.empty()) return;
  std::string exact = path.empty() ? std::string(name) : fmt::format("{}\t{}", name, path);
  std::string prefix = fmt::format("{}\t", name);
  for (auto it = toolHold_.begin(); it != toolHold_.end();) {
    const std::string& k = *it;
    bool ofTool = k == name || k.compare(0, prefix.size(), prefix) == 0;
    if (!ofTool || k == exact) {
      ++it;
      continue;
    }
    toolFail_.erase(k);
    if (k == name) toolGone_.erase(std::string(name));
    it = toolHold_.erase(it);
  }
}

void Guard::ClearPublishLocks() {
  auto publishKey = [](std::string_view k) { return isPublishTool(k.substr(0, k.find('\t'))); };
  std::erase_if(toolHold_, publishKey);
  std::erase_if(toolFail_, [&](const auto& kv) { return publishKey(kv.first); });
  std::erase_if(toolGone_, [](const std::string& n) { return isPublishTool(n); });
  if (!toolCircuit_) return;
  for (auto& [key, rec] : toolCircuit_->items) {
    std::erase_if(rec.errors, [&](const auto& kv) { return publishKey(kv.first); });
    std::erase_if(rec.results, [&](const auto& kv) { return publishKey(kv.first); });
  }
}

}  // namespace tevako::kernel::guard
