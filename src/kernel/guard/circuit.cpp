/*
 * Stops an agent that keeps calling tools on a work item without getting further. CheckCircuit
 * runs before a call and answers with nothing, a reminder or a refusal, judging by the counts in
 * the item's ItemCircuit. Afterwards NoteCircuit books a call that ran, NoteRejected one that was
 * turned away, and NoteCached one answered from CachedRead. A refusal leaves its kind and the
 * finished targets in lastTrip_, from which CircuitFail builds the JSON report for the layer
 * above.
 */
#include "kernel/guard/circuit.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/json.h"
#include "core/text.h"
#include "kernel/catalog/catalog.h"
#include "kernel/guard/guard.h"
#include "kernel/guard/internal/args.h"

namespace tevako::kernel::guard {

namespace {

// The standard 64-bit FNV-1a parameters. Unlike std::hash, the result is the same with any
// standard library.
constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;
constexpr size_t kWindow = 8;
// Compared with all calls booked as run or rejected, progress or not, while the budget counts only
// those without progress.
constexpr int kRunawayCalls = 200;

// The keys that identify what a call works on come first, so fingerprints
// read the same whatever order the model wrote the arguments in.
constexpr std::array<std::string_view, 11> kLeadKeys = {
    "path", "keyword", "uuid", "id", "page", "page_size", "deleted", "old", "next", "url", "mode"};


// The mutex covers only the pointer; the hook itself runs outside the lock.
struct HookSlot {
  std::mutex mu;
  std::shared_ptr<const ReadOnlyToolHook> hook;  // guarded by mu; null when not installed
};

HookSlot& hookSlot() {
  static HookSlot* slot = new HookSlot;  // never destroyed: turns may run during exit
  return *slot;
}

// The returned copy keeps the hook alive while it runs, even if SetReadOnlyTool replaces it
// meanwhile.
std::shared_ptr<const ReadOnlyToolHook> readOnlyHook() {
  HookSlot& s = hookSlot();
  std::lock_guard lock(s.mu);
  return s.hook;
}

void hashInto(uint64_t& h, std::string_view s) {
  // Bytes are taken as unsigned: a signed char above 0x7F would be sign-extended and disturb the
  // upper bits of the hash, giving other values for UTF-8 text on some platforms.
  for (unsigned char c : s) {
    h ^= c;
    h *= kFnvPrime;
  }
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The tool part of a "tool TAB …" key.
std::string_view toolPart(std::string_view key) { return key.substr(0, key.find('\t')); }

// The name or title of a JSON object body, for calls that create a record.
std::string bodyTarget(std::string_view body) {
  std::string_view b = core::text::trim(body);
  if (b.empty() || b.front() != '{') return {};
  auto j = core::json::parse(b);
  if (!j.ok() || !j->is_object()) return {};
  // A blank or non-string name falls through to the title: a body with name " " and title "About"
  // gives "About".
  for (const char* key : {"name", "title"}) {
    auto it = j->find(key);
    if (it == j->end() || !it->is_string()) continue;
    std::string_view v = core::text::trim(it->get_ref<const std::string&>());
    if (!v.empty()) return std::string(v);
  }
  return {};
}

// Trimmed, backslashes as slashes, lower-cased: the work list's own file
// (清单.md) or anything in the old list folder.
bool isChecklistPath(std::string_view path) {
  std::string p(core::text::trim(path));
  std::replace(p.begin(), p.end(), '\\', '/');
  p = core::text::lower(p);
  constexpr std::string_view kList = "清单.md";
  return (p.size() >= kList.size() && p.compare(p.size() - kList.size(), kList.size(), kList) == 0) ||
         p.find("待办任务/") != std::string::npos;
}

}  // namespace

void ItemCircuit::push(bool progress) {
  window.push_back(progress);
  // A ninth outcome pushes out the oldest, so idle() can never exceed 8.
  if (window.size() > kWindow) window.erase(window.begin(), window.end() - kWindow);
}

// Counts the calls without progress at the end of the window: true, false, false gives 2, and one
// further success brings it back to 0.
int ItemCircuit::idle() const {
  int n = 0;
  for (auto it = window.rbegin(); it != window.rend() && !*it; ++it) ++n;
  return n;
}

// The allowance grows with the distinct targets the item has touched: 20 with none, 35 with five.
int ItemCircuit::budget() const { return 3 * static_cast<int>(targets.size()) + 20; }

uint64_t textHash(std::string_view text) {
  uint64_t h = kFnvOffset;
  hashInto(h, text);
  return h;
}

// Two calls match when tool, keys and trimmed values match, so a path of " a.md " equals "a.md".
// The separators keep key and value apart in the hash.
std::string callFingerprint(std::string_view tool, const Args& args) {
  uint64_t h = kFnvOffset;
  auto add = [&h](std::string_view k, std::string_view v) {
    hashInto(h, k);
    hashInto(h, "=");
    hashInto(h, core::text::trim(v));
    hashInto(h, "|");
  };
  for (std::string_view k : kLeadKeys) {
    auto it = args.find(std::string(k));
    if (it != args.end()) add(k, it->second);
  }
  // Args is ordered by std::string's comparison, which is byte order.
  for (const auto& [k, v] : args) {
    if (std::find(kLeadKeys.begin(), kLeadKeys.end(), k) == kLeadKeys.end()) add(k, v);
  }
  // The tool name stays readable before the TAB because NoteCircuit picks out the read calls by
  // it.
  return fmt::format("{}\t{}", tool, h);
}

// The first non-blank of path, uuid and id wins, then the name or title in the body. An empty
// result means the call can neither open a new target nor have its errors counted towards a
// refusal.
std::string callTarget(const Args& args) {
  for (const char* key : {"path", "uuid", "id"}) {
    std::string v = internal::trimmedArg(args, key);
    if (!v.empty()) return v;
  }
  auto it = args.find("body");
  return it == args.end() ? std::string() : bodyTarget(it->second);
}

std::string failStamp(const core::Error* err) {
  if (err == nullptr) return {};
  const std::string& text = err->message();
  if (err->is(ErrWriteCheck)) {
    for (std::string_view marker : {"链接不存在", "图片不存在", "新色值不在"}) {
      size_t at = text.find(marker);
      // Dropping what stands before the marker makes messages that differ only there count as one
      // error. The text after it stays, so two different missing links remain two errors.
      if (at != std::string::npos) return std::string(ErrWriteCheck.text) + "：" + text.substr(at);
    }
  }
  return text;
}

bool isReadTool(std::string_view name) {
  std::string n = core::text::lowerAscii(name);
  // Its name would match the "list" prefix below, yet it only loads tools.
  if (n == catalog::kListTools) return false;
  if (auto hook = readOnlyHook(); hook && *hook) {
    ToolAccess a = (*hook)(n);
    // A known answer from the hook overrules the name rules; otherwise the name decides.
    if (a.known) return a.readOnly;
  }
  for (std::string_view p : {"list", "get", "read", "find", "search", "query", "count"}) {
    if (n.starts_with(p)) return true;
  }
  if (catalog::Has(n, catalog::kBreakerRead)) return true;
  // The prefix hides the verb from the test above, so it is sought between underscores:
  // mcp_x_get_page counts as a read by this rule, mcp_x_getpage does not.
  if (n.starts_with("mcp_")) {
    for (std::string_view p : {"_list_", "_get_", "_read_", "_find_", "_search_", "_query_", "_count_"}) {
      if (n.find(p) != std::string::npos) return true;
    }
  }
  return false;
}

bool cacheableRead(std::string_view name) {
  if (!isReadTool(name)) return false;
  const catalog::Tool* t = catalog::Find(core::text::lowerAscii(name));
  // Tools marked fetch are reads but are not cached, so each call really runs. A read the catalog
  // does not know may be cached.
  return !(t && t->fetch);
}

bool circuitExempt(std::string_view name) {
  // The work-list tools keep the list itself; listtools only loads tools.
  const catalog::Tool* t = catalog::Find(name);
  return t && (t->family == catalog::Family::kWork || t->name == catalog::kListTools);
}

// An empty hook removes the installed one. Calls already under way finish with the copy they took.
void SetReadOnlyTool(ReadOnlyToolHook hook) {
  auto next = hook ? std::make_shared<const ReadOnlyToolHook>(std::move(hook)) : nullptr;
  HookSlot& s = hookSlot();
  std::lock_guard lock(s.mu);
  s.hook = std::move(next);
}

// --- Guard: the breaker's operations ---

ItemCircuit& Guard::circuitFor(std::string_view agent) {
  if (!toolCircuit_) toolCircuit_.emplace();
  ItemCircuit& rec = toolCircuit_->items[itemKey()];
  if (!core::text::trim(agent).empty()) {
    // A blank agent name neither takes the item over nor resets it. On a takeover the targets stay
    // as well, so the budget keeps the size it had grown to.
    if (!core::text::trim(rec.agent).empty() && rec.agent != agent) {
      // Another agent took the item over: it starts with a fresh window and
      // cache, but the repeat counts stay, so a loop is not laundered by
      // handing the item on.
      rec.window.clear();
      rec.cache.clear();
      rec.total = 0;
      rec.calls = 0;
    }
    rec.agent = agent;
  }
  return rec;
}

CircuitCheck Guard::trip(const ItemCircuit& rec, std::string kind, std::string message,
                         std::vector<std::string> artifacts) {
  // Each refusal overwrites the previous one; reminders do not come through here and leave it
  // alone.
  lastTrip_ = CircuitTrip{std::move(kind), rec.done, std::move(artifacts)};
  return CircuitCheck{std::move(message), true};
}

// The same repetition ends in one of three kinds. A write is a loop, a read of the work list is
// harmless and says so, and any other read means the data is already there, so the message points
// to the files to go on from.
CircuitCheck Guard::tripSameResult(const ItemCircuit& rec, std::string_view tool, const Args& args, int n) {
  if (!isReadTool(tool)) {
    return trip(rec, "loop",
                fmt::format("同样的 {} 调用已经连续 {} 次拿到同样的结果，再调也不会变。请直接执行下一步，或交回上一层。",
                            tool, n));
  }
  std::string path = internal::trimmedArg(args, "path");
  if (isChecklistPath(path)) {
    return trip(rec, "checklist_read",
                fmt::format("清单文件「{}」连续 {} 次读到同样的内容，它没有变，再读也一样。不要重复读清单，直接按当前项往下做；这不算失败。",
                            path, n));
  }
  std::vector<std::string> artifacts;
  for (const std::string& d : rec.done) {
    // Only finished targets that look like paths, with a slash, backslash or dot, are offered as
    // files to read; a plain id would be no use there.
    if (d.find_first_of("/\\.") != std::string::npos && !isChecklistPath(d) && !contains(artifacts, d)) {
      artifacts.push_back(d);
    }
  }
  if (!path.empty() && !contains(artifacts, path)) artifacts.push_back(path);
  std::string hint;
  if (artifacts.empty()) {
    hint = "已有结果已经在上文，请据此往下写（变换或落盘）。";
  } else {
    hint = "已有产出路径：";
    for (size_t i = 0; i < artifacts.size(); ++i) {
      if (i) hint += "、";
      hint += artifacts[i];
    }
    hint += "。请读这些工件往下写（变换或落盘）。";
  }
  std::string msg =
      fmt::format("取数已完成：同样的 {} 调用连续 {} 次拿到同样的结果，数据已经取到，不用再拉。{}不要再问用户还要不要再拉。",
                  tool, n, hint);
  return trip(rec, "fetch_done", std::move(msg), std::move(artifacts));
}

// Refusals are tested before reminders, so a call past one limit is not merely warned about
// another. Repeated results and repeated errors remind at 2 and refuse at 3, the idle window at 7
// and 8, the budget at two below and at its limit (18 and 20 without targets), and all calls at
// 198 and 200. Nothing is counted here; the counts move only when the outcome is noted.
CircuitCheck Guard::CheckCircuit(std::string_view agent, std::string_view tool, const Args& args) {
  if (circuitExempt(tool)) return {};
  ItemCircuit& rec = circuitFor(agent);
  std::string fp = callFingerprint(tool, args);
  std::string target = callTarget(args);
  std::string errKey = fmt::format("{}\t{}", tool, target);
  auto rit = rec.results.find(fp);
  int rn = rit == rec.results.end() ? 0 : rit->second.n;
  auto eit = rec.errors.find(errKey);
  // Without a target the key holds just the tool, which would lump unrelated failures together.
  int en = (target.empty() || eit == rec.errors.end()) ? 0 : eit->second.n;
  int idle = rec.idle();
  int budget = rec.budget();

  // The count belongs to one fingerprint, so other calls in between do not reset it, except that a
  // successful write clears those of reads.
  if (rn >= 3) return tripSameResult(rec, tool, args, rn);
  if (en >= 3) {
    return trip(rec, "same_error",
                fmt::format("对「{}」调用 {} 已连续 {} 次报同一个错误。换做法或交回上一层说明原因。", target, tool, en));
  }
  if (idle >= static_cast<int>(kWindow)) {
    return trip(rec, "loop",
                fmt::format("最近 {} 次调用都没有新进展（结果重复或同样失败）。请交回上一层，写明卡在哪里。", kWindow));
  }
  // Progress does not lower this total; within an item only a change of agent sets it back to 0.
  if (rec.total >= budget) {
    return trip(rec, "budget",
                fmt::format("本项无进展已达 {} 次，上限 {}。已做成的对象见 done_targets，请交回上一层拆项或续做剩下的。",
                            rec.total, budget));
  }
  if (rec.calls >= kRunawayCalls) {
    return trip(rec, "budget",
                fmt::format("本项实际调用已达 {} 次，到了失控上限 {}（只防失控，不按工作量截断）。请交回上一层。", rec.calls,
                            kRunawayCalls));
  }
  if (rn == 2) {
    if (isReadTool(tool)) {
      return {fmt::format("提醒：同样的 {} 调用已经连续 {} 次拿到同样的结果，数据已经取到，请用已有结果往下写（变换或落盘），不要再拉。",
                          tool, 2),
              false};
    }
    return {fmt::format("提醒：同样的 {} 调用已经连续 {} 次拿到同样的结果，再重复将交回上一层。", tool, 2), false};
  }
  if (en == 2) {
    return {fmt::format("提醒：对「{}」调用 {} 已连续 {} 次报同一个错误，再错将交回上一层。", target, tool, 2), false};
  }
  if (idle == static_cast<int>(kWindow) - 1) {
    return {fmt::format("提醒：最近 {} 次调用都没有新进展，下一次仍没有进展将交回上一层。", kWindow - 1), false};
  }
  if (rec.total >= budget - 2) return {fmt::format("提醒：本项无进展已达 {} 次，上限 {}。", rec.total, budget), false};
  if (rec.calls >= kRunawayCalls - 2) {
    return {fmt::format("提醒：本项实际调用已达 {} 次，失控上限 {}。", rec.calls, kRunawayCalls), false};
  }
  return {};
}

// A hit is not counted here. The caller has to report it through NoteCached, or repeated reads
// from the cache would never reach the limit.
std::optional<std::string> Guard::CachedRead(std::string_view agent, std::string_view tool, const Args& args) {
  if (!cacheableRead(tool)) return std::nullopt;
  ItemCircuit& rec = circuitFor(agent);
  auto it = rec.cache.find(callFingerprint(tool, args));
  if (it == rec.cache.end()) return std::nullopt;
  return it->second;
}

void Guard::NoteCached(std::string_view agent, std::string_view tool, const Args& args) {
  ItemCircuit& rec = circuitFor(agent);
  // The cached text is by nature the same result, so no hash is compared: one real read and two
  // hits make 3, and the next check refuses. The tool did not run, so calls stays as it is.
  ++rec.results[callFingerprint(tool, args)].n;
  ++rec.total;
  rec.push(false);
}

void Guard::NoteRejected(std::string_view agent, std::string_view tool, const Args& args) {
  (void)args;
  if (circuitExempt(tool)) return;
  ItemCircuit& rec = circuitFor(agent);
  // A rejected call leaves no result or error mark but still counts as idle, so eight in a row
  // trip the loop rule.
  ++rec.calls;
  ++rec.total;
  rec.push(false);
}

void Guard::NoteCircuit(std::string_view agent, std::string_view tool, const Args& args,
                        std::string_view result, const core::Error* err) {
  if (circuitExempt(tool)) return;
  ItemCircuit& rec = circuitFor(agent);
  ++rec.calls;
  std::string target = callTarget(args);
  // Touching a target for the first time is progress even if the call fails, so working through a
  // list with some failures is not taken for a loop.
  bool newTarget = !target.empty() && rec.targets.insert(target).second;
  std::string errKey = fmt::format("{}\t{}", tool, target);

  if (err != nullptr) {
    std::string stamp = failStamp(err);
    ErrorMark& m = rec.errors[errKey];
    // Only an unbroken run of the same error adds up: stamps A, A, B give 1, 2, 1.
    m.n = m.stamp == stamp ? m.n + 1 : 1;
    m.stamp = std::move(stamp);
    if (!newTarget) ++rec.total;
    rec.push(newTarget);
    return;
  }

  // One success ends the run of errors for this tool and target.
  rec.errors.erase(errKey);
  uint64_t h = textHash(result);
  std::string fp = callFingerprint(tool, args);
  ResultMark& rm = rec.results[fp];
  rm.n = (rm.n > 0 && rm.hash == h) ? rm.n + 1 : 1;
  rm.hash = h;

  if (isReadTool(tool)) {
    // Freshness goes by tool and content, not by arguments: paging on and getting the same empty
    // page again is no progress.
    bool fresh = rec.seen.insert(fmt::format("{}\t{}", tool, h)).second;
    bool progress = newTarget || fresh;
    if (cacheableRead(tool)) rec.cache[fp] = std::string(result);
    if (!progress) ++rec.total;
    rec.push(progress);
    return;
  }

  // Only successful calls that are not reads get here, so done holds finished objects that a later
  // agent can skip.
  if (!target.empty() && !contains(rec.done, target)) rec.done.push_back(target);
  // A write may have changed whatever any read returned: no item may serve
  // a stale read, and reads of this item start counting repeats afresh.
  for (auto& [key, item] : toolCircuit_->items) item.cache.clear();
  std::erase_if(rec.results, [](const auto& kv) { return isReadTool(toolPart(kv.first)); });
  // A write that succeeds is progress whatever it returned. Their own result marks were kept
  // above, so identical writes are still refused at the third equal result.
  rec.push(true);
}

// The later cases replace "next", so their order matters: the advice for a particular kind wins
// over the general one about finished targets.
std::string Guard::CircuitFail(std::string_view say) const {
  core::json::Json j = {{"status", "failed"},
                        {"reason", "tool_error"},
                        {"say", std::string(say)},
                        {"questions", core::json::Json::array()},
                        {"next", "请上一层改派或换做法"}};
  const CircuitTrip& t = lastTrip_;
  if (!core::text::trim(t.kind).empty()) j["circuit"] = t.kind;
  if (!t.done.empty()) {
    j["done_targets"] = t.done;
    j["next"] = "请上一层改派或换做法；done_targets 里的对象已经做成，续做时跳过";
  }
  if (t.kind == "fetch_done") {
    // Files found by the repeated read join the finished targets without duplicates: done a.md
    // with artifacts a.md and b.md gives a.md, b.md.
    std::vector<std::string> all = t.done;
    for (const std::string& a : t.artifacts) {
      if (!contains(all, a)) all.push_back(a);
    }
    if (!all.empty()) j["done_targets"] = all;
    if (!t.artifacts.empty()) j["artifacts"] = t.artifacts;
    j["next"] = "取数已完成，用已有工件往下写（变换或落盘），不要再取数，也不要问用户还要不要再拉";
  } else if (t.kind == "checklist_read") {
    j["next"] = "读的是清单文件本身，内容没变；不要把整项标失败，按清单当前项继续做";
  }
  return core::json::write(j);
}

}  // namespace tevako::kernel::guard
