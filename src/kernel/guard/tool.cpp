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

// The refusal of a call with missing parameters, else of one with a
// mistyped parameter; nullopt when the parameters are fine.
std::optional<std::string> paramRefusal(const llm::ToolSpec& spec, const Args& args) {
  if (std::optional<std::string> bad = missingParams(spec, args)) return bad;
  return validateParamTypes(spec, args);
}

// The tool's own implementation, called with an empty call ID.
core::Result<std::string> runTool(const Tool& tool, const core::Context& ctx, const Args& args) {
  if (!tool.Run) return core::Error("工具没有实现：" + tool.Spec.Name);
  return tool.Run(ctx, llm::ToolCall{"", tool.Spec.Name, args});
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

namespace {

// One guarded call of a tool, its steps grouped by what each decides. Made
// only with a guard; the guard's state changes through its own methods.
class GuardedCall {
 public:
  GuardedCall(const Tool& tool, guard::Guard& g, const core::Context& ctx, Args args)
      : tool_(tool), g_(g), ctx_(ctx), name_(tool.Spec.Name), args_(std::move(args)) {}

  // Fills in the arguments models often leave out; every later step, the
  // record and the run included, sees the filled ones.
  void fillArguments() {
    if (name_ == catalog::kReplaceNode || name_ == catalog::kDeleteNode) {
      fillReplacenodeHint(g_, args_);
    } else if (name_ == catalog::kWriteFile) {
      fillWritefilePath(g_, args_);
    }
  }

  // Asks the circuit breaker: the error of a trip, or nullopt to go on (a
  // reminder is kept for the result).
  std::optional<core::Error> tripsCircuit() {
    CircuitCheck c = g_.CheckCircuit(tool_.Agent, name_, args_);
    if (c.trip) {
      g_.Tool(name_, "failed", c.message);
      g_.Note("工具熔断 " + name_, c.message);
      g_.LastErr = c.message;
      g_.record(tool_.Agent, name_, args_, false);
      g_.TripCircuitFor(tool_.Agent);
      return circuitError(c.message, g_.CircuitFail(c.message));
    }
    if (!c.message.empty()) {
      g_.Note("工具熔断提醒 " + name_, c.message);
      reminder_ = std::move(c.message);
    }
    return std::nullopt;
  }

  // Refuses a call before it runs: a dropped tool, missing or mistyped
  // parameters, a held target. The refusal text the model reads (noted,
  // traced and recorded), or nullopt when the call may run.
  std::optional<std::string> refusal() {
    std::optional<std::string> text;
    if (g_.Dropped(name_)) {
      text = holdAgainMsg(name_, {});
      g_.Tool(name_, "failed", *text);
      trace(*text);
    } else if ((text = paramRefusal(tool_.Spec, args_))) {
      g_.Tool(name_, "failed", *text);
      g_.Note("工具参数校验失败 " + name_, *text);
    } else if (g_.Held(name_, args_)) {
      text = holdAgainMsg(name_, args_);
      g_.Tool(name_, "failed", *text);
      trace(*text);
    }
    if (!text) return std::nullopt;
    g_.LastErr = *text;
    g_.record(tool_.Agent, name_, args_, false);
    g_.NoteRejected(tool_.Agent, name_, args_);
    return text;
  }

  // Answers an identical earlier read from the cache, without running the tool.
  std::optional<std::string> fromCache() {
    std::optional<std::string> cached = g_.CachedRead(tool_.Agent, name_, args_);
    if (!cached) return std::nullopt;
    g_.NoteCached(tool_.Agent, name_, args_);
    g_.LastErr.clear();
    g_.record(tool_.Agent, name_, args_, true);
    std::string result = std::string(kCachedHead) + *cached;
    if (!reminder_.empty()) result = reminder_ + "\n" + result;
    g_.Tool(name_, "done", "复用上次结果");
    g_.Note("工具复用 " + name_, "与上次参数相同，返回缓存");
    return result;
  }

  // Runs the tool and records the call.
  core::Result<std::string> run() {
    g_.Tool(name_, "running", "");
    core::Result<std::string> out = runTool(tool_, ctx_, args_);
    const core::Error* err = out.ok() ? nullptr : &out.error();
    done_ = ctx_.err();
    g_.LastErr = err ? err->message() : done_ ? done_->message() : "";
    g_.record(tool_.Agent, name_, args_, !err && !done_);
    return out;
  }

  // A lost login or a cancellation stops the turn: the stop error, or
  // nullopt to go on.
  std::optional<core::Error> stopsTurn(const core::Result<std::string>& out) {
    const core::Error* err = out.ok() ? nullptr : &out.error();
    if (err && err->is(ErrNeedLogin)) {
      g_.Tool(name_, "failed", err->message());
      trace("失败：" + err->message());
      return g_.Stop(*err);
    }
    if ((err && err->is(core::kCanceled)) || done_) {
      // The user stopped the turn: no end note follows the "running" one.
      return g_.Stop(done_ ? *done_ : *err);
    }
    return std::nullopt;
  }

  // Tells the circuit breaker how the call went; a publish waiting for
  // review counts as a refusal.
  void noteCircuit(const core::Result<std::string>& out) {
    if (!out.ok() && policy::RuleOf(&out.error()) == "publish_review") {
      g_.NoteRejected(tool_.Agent, name_, args_);
    } else {
      g_.NoteCircuit(tool_.Agent, name_, args_, out.ok() ? std::string_view(*out) : std::string_view(),
                     out.ok() ? nullptr : &out.error());
    }
  }

  // The call got through: the other holds of the tool are lifted.
  std::string succeeded(std::string result) {
    if (!reminder_.empty() && !result.empty()) result = reminder_ + "\n" + result;
    g_.releaseHeldWrites(name_, internal::trimmedArg(args_, "path"));
    g_.ForgetFailure(name_, args_);
    return finish("done", std::move(result));
  }

  // The call failed: the text the model reads, after deciding whether the
  // failure holds the target, drops the tool or trips the circuit.
  core::Result<std::string> failed(const core::Error& err) {
    std::string rule = policy::RuleOf(&err);
    // A publish that waits for review is not the model's fault: no hold.
    if (rule == "publish_review") return finish("failed", "失败：" + advise::ForModel(err));
    std::string stamp = failStamp(&err);
    if (err.is(ErrWriteCheck)) return writeCheckFailed(err, stamp);
    std::string text = "失败：" + advise::ForModel(err);
    if ((name_ == catalog::kSetWorkList || name_ == catalog::kDoneWork) && !rule.empty()) {
      // The work-list tools refuse to make the model fix the list; it must be
      // able to try again at once.
      g_.LiftHold(name_, args_);
      return finish("failed", std::move(text));
    }
    if (!g_.RepeatsFailure(name_, args_, stamp)) return finish("failed", std::move(text));
    // The same failure twice in a row on one key: the key is held.
    if (g_.Hold(name_, args_) && !circuitExempt(name_)) {
      // … and on the tool as a whole, which is dropped: the item gives up.
      text += "。同一错误已经出现过，本轮不再调用 " + name_;
      finish("failed", text);
      g_.TripSameError(tool_.Agent);
      return circuitError(text, g_.CircuitFail(text));
    }
    text += "。" + holdAgainMsg(name_, args_);
    return finish("failed", std::move(text));
  }

 private:
  // The file is on disk; the model must fix what the check lists, which a
  // hold would only get in the way of.
  std::string writeCheckFailed(const core::Error& err, std::string_view stamp) {
    std::string text = advise::ForModel(err);
    if (g_.RepeatsFailure(name_, args_, stamp)) text += kRepeatedCheck;
    g_.releaseHeldWrites(name_, internal::trimmedArg(args_, "path"));
    return finish("failed", std::move(text));
  }

  // The end note and trace of a call that ran; returns the text.
  std::string finish(std::string_view status, std::string text) {
    g_.Tool(name_, status, text);
    trace(text);
    return text;
  }

  void trace(std::string_view text) const { g_.Note("工具返回 " + name_, text); }

  const Tool& tool_;
  guard::Guard& g_;
  const core::Context& ctx_;
  const std::string& name_;
  Args args_;
  std::string reminder_;               // the breaker's reminder, put before the result
  std::optional<core::Error> done_;    // the context's error when the run ended
};

}  // namespace

core::Result<std::string> Tool::InvokableRun(const agentfw::ToolCallContext& tc, std::string_view argumentsJson) {
  const core::Context& ctx = tc.context();
  // 1. The arguments as the model client read them; the text is read only
  // for a call that no client read.
  const agentfw::Arguments* parsed = tc.parsedArguments(argumentsJson);
  Args args = parsed ? *parsed : llm::ParseToolArgs(argumentsJson);
  if (!Guard) {
    if (std::optional<std::string> bad = paramRefusal(Spec, args)) return *bad;
    return runTool(*this, ctx, args);
  }
  // 2. The rest of a model's batch of calls is skipped once the circuit opened.
  if (Guard->CircuitBlocks(Agent)) {
    return core::Error(ErrCircuitOpen, fmt::format("{}: 已熔断，本批其余调用已跳过", ErrCircuitOpen.text));
  }
  GuardedCall call(*this, *Guard, ctx, std::move(args));
  call.fillArguments();                                                      // 3
  if (std::optional<core::Error> trip = call.tripsCircuit()) return *trip;  // 4
  if (std::optional<std::string> text = call.refusal()) return *text;        // 5–8
  if (std::optional<std::string> cached = call.fromCache()) return *cached;  // 9
  core::Result<std::string> out = call.run();                                // 10–11
  if (std::optional<core::Error> stop = call.stopsTurn(out)) return *stop;  // 12–13
  call.noteCircuit(out);                                                     // 14
  if (out.ok()) return call.succeeded(std::move(*out));                      // 15
  return call.failed(out.error());                                           // 16
}

// --- Guard: the holds of guarded tool calls ---

void Guard::record(std::string_view agent, std::string_view tool, const Args& args, bool ok) {
  std::vector<std::string> paths;
  if (TakePaths) paths = TakePaths();  // drained on every call: a failed call's paths are dropped
  Args masked = llm::SanitizeArgs(tool, args);
  Calls.push_back(Call{std::string(agent), std::string(tool), masked, ok, ok ? std::move(paths) : std::vector<std::string>{}});
  if (OnRecord) OnRecord(tool, masked, ok);
}

bool Guard::Dropped(std::string_view tool) const { return toolGone_.contains(tool); }

bool Guard::Held(std::string_view tool, const Args& args) const { return toolHold_.contains(holdKey(tool, args)); }

bool Guard::RepeatsFailure(std::string_view tool, const Args& args, std::string_view stamp) {
  std::string key = holdKey(tool, args);
  auto seen = toolFail_.find(key);
  if (seen != toolFail_.end() && seen->second == stamp) return true;
  toolFail_[std::move(key)] = stamp;
  return false;
}

bool Guard::Hold(std::string_view tool, const Args& args) {
  std::string key = holdKey(tool, args);
  bool toolWide = key == tool;
  toolHold_.insert(std::move(key));
  if (toolWide) toolGone_.insert(std::string(tool));
  return toolWide;
}

void Guard::ForgetFailure(std::string_view tool, const Args& args) { toolFail_.erase(holdKey(tool, args)); }

void Guard::LiftHold(std::string_view tool, const Args& args) {
  std::string key = holdKey(tool, args);
  toolFail_.erase(key);
  toolHold_.erase(key);
  toolGone_.erase(std::string(tool));
}

void Guard::releaseHeldWrites(std::string_view tool, std::string_view path) {
  if (toolHold_.empty()) return;
  std::string exact = path.empty() ? std::string(tool) : fmt::format("{}\t{}", tool, path);
  std::string prefix = fmt::format("{}\t", tool);
  for (auto it = toolHold_.begin(); it != toolHold_.end();) {
    const std::string& k = *it;
    bool ofTool = k == tool || k.compare(0, prefix.size(), prefix) == 0;
    if (!ofTool || k == exact) {
      ++it;
      continue;
    }
    toolFail_.erase(k);
    if (k == tool) toolGone_.erase(std::string(tool));
    it = toolHold_.erase(it);
  }
}

void Guard::TripSameError(std::string_view agent) {
  std::vector<std::string> done;
  if (toolCircuit_) {
    auto rec = toolCircuit_->items.find(itemKey());
    if (rec != toolCircuit_->items.end()) done = rec->second.done;
  }
  lastTrip_ = CircuitTrip{"same_error", std::move(done), {}};
  TripCircuitFor(agent);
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

void Guard::RunOverflowOnce() {
  if (!OnOverflow || overflowRolled_) return;
  overflowRolled_ = true;
  OnOverflow();
}

}  // namespace tevako::kernel::guard
