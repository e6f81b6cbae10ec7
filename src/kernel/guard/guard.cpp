/*
 * Keeps the state that decides whether a turn may go on. Reset opens a turn; Begin then weighs the
 * deadline, the call limit and the agent's failure count, so NoteFail and ClearFail steer later
 * admissions. A refusal from Begin becomes the turn's stop error only once it is passed to Stop,
 * where Reason finds it first. Begin does not look at the circuit, so callers have to ask
 * CircuitBlocks separately.
 */
#include "kernel/guard/guard.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/json.h"
#include "core/text.h"
#include "kernel/llm/trace.h"

namespace tevako::kernel::guard {

namespace {

constexpr int kBaseCalls = 16;
constexpr int kCallsPerItem = 4;
constexpr int kMaxCalls = 40;
constexpr size_t kMarkChars = 72;

}  // namespace

std::string toJson(const ToolNote& note) {
  core::json::Writer w;
  w.beginObject();
  w.key("name").string(note.Name);
  w.key("status").string(note.Status);
  w.key("line").string(note.Line);
  w.key("desc").string(note.Desc);
  w.endObject();
  return w.take();
}

std::string ToolMark(std::string_view name, std::string_view line) {
  // Trimming before the search keeps leading line breaks from yielding an empty first line: "\n
  // ok\nmore" becomes "ok\nmore" and then "ok".
  std::string_view l = core::text::trim(line);
  size_t br = l.find_first_of("\r\n");
  if (br != std::string_view::npos) l = core::text::trim(l.substr(0, br));
  if (l.empty()) return std::string(name);
  std::string mark;
  mark.reserve(name.size() + l.size() + 3);
  mark.append(name).append("：").append(l);
  return core::text::cut(mark, kMarkChars);
}

void Guard::Reset() {
  ModelCalls = 0;
  SubFails.clear();
  Lines.clear();
  Calls.clear();
  WorkFile.clear();
  WorkItemID.clear();
  // Must run before the next line zeroes the count, or the previous turn's figure is lost.
  PrevPromptTokens = LastPromptTokens;
  LastPromptTokens = 0;
  toolFail_.clear();
  toolHold_.clear();
  toolGone_.clear();
  toolCircuit_.reset();
  lastTrip_ = {};
  overflowRolled_ = false;
  LastErr.clear();
  CircuitOpen = false;
  CircuitAgent.clear();
  stopErr_.reset();
  TurnDeadline = {};
}

int Guard::ModelCallLimit() const {
  if (LocalWide) return 0;
  // Three items give 16 + 4 × 3 = 28 and five give 36; from (40 - 16) / 4 = 6 items on, the cap is
  // returned directly.
  int items = std::max(WorkItems, 0);
  // Compared before multiplying, so a huge item count cannot overflow.
  if (items >= (kMaxCalls - kBaseCalls) / kCallsPerItem) return kMaxCalls;
  return std::min(kBaseCalls + kCallsPerItem * items, kMaxCalls);
}

core::Status Guard::Begin(std::string_view agent) {
  if (TurnDeadline != core::SysTime{} && clock->now() > TurnDeadline) {
    return core::Error(ErrCallLimit).wrap("本轮执行已达到最大物理时限，已强制停下，请协助: ");
  }
  int limit = ModelCallLimit();
  if (limit > 0 && ModelCalls >= limit) {
    return core::Error(ErrCallLimit)
        .wrap(fmt::format("这一次大任务请求大模型已满 {} 次，已停下来，请协助: ", limit));
  }
  if (Fails(agent) >= 2) {
    return core::Error(ErrSubTaskStop, fmt::format("{}：{}", ErrSubTaskStop.text, agent));
  }
  // Reached only when no test refused. The call counts from here even if the model then fails.
  ++ModelCalls;
  return core::okStatus();
}

core::Error Guard::Stop(const core::Error& err) {
  // The first error wins, yet the caller gets its own `err` back, which may differ from the
  // recorded one.
  if (!stopErr_) stopErr_ = err;
  return err;
}

core::Error Guard::Reason(const core::Context& ctx, const core::Error& err) const {
  if (stopErr_) return *stopErr_;
  if (auto cerr = ctx.err()) return *cerr;
  return err;
}

int Guard::Fails(std::string_view agent) const {
  auto it = SubFails.find(std::string(agent));
  return it == SubFails.end() ? 0 : it->second;
}

void Guard::NoteFail(std::string_view agent) { ++SubFails[std::string(agent)]; }

void Guard::ClearFail(std::string_view agent) { SubFails.erase(std::string(agent)); }

void Guard::Note(std::string_view title, std::string_view body) const {
  llm::AppendEvent(Dir, title, body, SessionID, RunID, WorkID, "", *clock);
}

void Guard::Tool(std::string_view name, std::string_view status, std::string_view line) {
  std::string mark = ToolMark(name, line);
  // Copies the mark, because the note below moves it away. A "running" status leaves no line.
  if (status == "done" || status == "failed") Lines.push_back(mark);
  if (OnTool) {
    ToolNote note{std::string(name), std::string(status), std::move(mark), ""};
    if (Describe) note.Desc = Describe(name);
    OnTool(note);
  }
}

void Guard::TripCircuit() {
  CircuitOpen = true;
  // An empty name means every agent, so this widens a circuit opened earlier for one agent.
  CircuitAgent.clear();
}

void Guard::TripCircuitFor(std::string_view agent) {
  CircuitOpen = true;
  CircuitAgent = agent;
}

bool Guard::CircuitBlocks(std::string_view agent) const {
  return CircuitOpen && (CircuitAgent.empty() || CircuitAgent == agent);
}

void Guard::ClearCircuit() {
  CircuitOpen = false;
  CircuitAgent.clear();
  lastTrip_ = {};
  if (!toolCircuit_) return;
  auto it = toolCircuit_->items.find(itemKey());
  if (it == toolCircuit_->items.end()) return;
  // The record itself stays in the map; only its window and cache are emptied.
  it->second.window.clear();
  it->second.cache.clear();
}

std::vector<llm::ToolSpec> Guard::FilterDropped(const std::vector<llm::ToolSpec>& specs) const {
  if (toolGone_.empty() || specs.empty()) return specs;
  std::vector<llm::ToolSpec> out;
  out.reserve(specs.size());
  for (const llm::ToolSpec& s : specs) {
    if (!toolGone_.contains(s.Name)) out.push_back(s);
  }
  return out;
}

std::string Guard::itemKey() const {
  // Items with a blank id share the key "_"; other ids are used untrimmed.
  if (core::text::trim(WorkItemID).empty()) return "_";
  return WorkItemID;
}

}  // namespace tevako::kernel::guard
