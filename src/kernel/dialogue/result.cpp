/*
 * Turns a child agent's final reply into the JSON its parent reads, and reads a failure report
 * back from such a reply. AgentResult first tries the reply as an object (readWire); failing that,
 * it takes status, reason and next from ParseFailResult, questions from ParseReply and a missing
 * next from handBack. Both object readers go through readObject, and both outcomes leave through
 * write.
 */
#include "kernel/dialogue/result.h"

#include <optional>

#include "core/json.h"
#include "core/text.h"
#include "kernel/dialogue/question.h"
#include "kernel/text/json_fields.h"
#include "kernel/text/strings.h"

namespace tevako::kernel::dialogue {

using namespace text;

namespace {

using core::json::Json;
using core::json::ObjectReader;

// The eight keys AgentResult writes.
struct Wire {
  std::string status, reason, say;
  std::vector<std::string> changed, questions;
  std::string next, circuit;
  std::vector<std::string> doneTargets;
};

std::string write(const Wire& r) {
  core::json::Writer w;
  w.beginObject();
  w.key("status").string(r.status);
  if (!r.reason.empty()) w.key("reason").string(r.reason);
  w.key("say").string(r.say);
  w.key("changed");
  stringList(w, r.changed);
  w.key("questions");
  stringList(w, r.questions);
  w.key("next").string(r.next);
  if (!r.circuit.empty()) w.key("circuit").string(r.circuit);
  if (!r.doneTargets.empty()) {
    w.key("done_targets");
    stringList(w, r.doneTargets);
  }
  w.endObject();
  return w.take();
}

// The reply as a JSON object read by `fill`; nullopt when it is not an
// object or a member has the wrong type.
template <class T, class Fill>
std::optional<T> readObject(std::string_view text, Fill fill) {
  auto j = core::json::parse(text);
  if (!j.ok() || !j->is_object()) return std::nullopt;
  auto r = ObjectReader::of(*j);
  if (!r.ok()) return std::nullopt;
  T out;
  // A partly filled `out` is thrown away: in {"status":"failed","next":3} the number spoils the
  // whole object, and the caller falls back to reading the reply as text.
  if (!fill(*r, out)) return std::nullopt;
  return out;
}

std::optional<Wire> readWire(std::string_view text) {
  return readObject<Wire>(text, [](const ObjectReader& r, Wire& w) {
    return r.read("status", w.status).ok() && r.read("reason", w.reason).ok() && r.read("say", w.say).ok() &&
           r.read("changed", w.changed).ok() && r.read("questions", w.questions).ok() && r.read("next", w.next).ok() &&
           r.read("circuit", w.circuit).ok() && r.read("done_targets", w.doneTargets).ok();
  });
}

std::optional<FailResult> readFail(std::string_view text) {
  return readObject<FailResult>(text, [](const ObjectReader& r, FailResult& f) {
    // FailResult starts as "completed", which would let an object without a status pass
    // ParseFailResult's test for a status or say; cleared, only a status from the reply counts.
    f.Status.clear();
    return r.read("status", f.Status).ok() && r.read("reason", f.Reason).ok() && r.read("say", f.Say).ok() &&
           r.read("next", f.Next).ok() && r.read("needs", f.Needs).ok() && r.read("circuit", f.Circuit).ok() &&
           r.read("done_targets", f.DoneTargets).ok();
  });
}

// "无法完成" counts anywhere, "失败" only at the start, so "修复了失败的构建" does not read as a failure.
bool readsAsFailure(std::string_view say) { return contains(say, "无法完成") || say.starts_with("失败"); }

// Hand-back markers, tried in this order on every line.
constexpr std::array<std::string_view, 6> kHandBack{"请上一层改派：", "请上一层改派:", "请接待改派：",
                                                   "请接待改派:",    "请修改计划改派：", "请修改计划改派:"};

std::string handBack(std::string_view reply) {
  std::string next;
  for (const std::string& raw : split(reply, "\n")) {
    const std::string_view line = core::text::trim(raw);
    for (std::string_view marker : kHandBack) {
      const size_t at = line.find(marker);
      // Each hit overwrites the one before, so the last matching line decides: "请接待改派：A" followed
      // by "请上一层改派：B" gives "B". A marker with nothing after it empties the result.
      if (at != std::string_view::npos) next = trimmed(line.substr(at + marker.size()));
    }
  }
  return next;
}

}  // namespace

bool knownFailReason(std::string_view reason) {
  for (std::string_view r : KnownFailReasons) {
    if (r == reason) return true;
  }
  return false;
}

std::string inferFailReason(std::string_view text) {
  struct Row {
    std::array<std::string_view, 5> words;
    std::string_view reason;
  };
  // Row order decides when several rows match: "请用户确认范围" holds both "请用户" and "范围" and gives
  // need_user, as that row comes first.
  static constexpr std::array<Row, 4> kRows{{
      {{"缺 uuid", "缺少 uuid", "没有完整", "缺少标识", "没有 uuid"}, kReasonMissingInput},
      {{"没有这项", "没有这个工具", "改派 local", "改派 api", "本角色"}, kReasonNoCapability},
      {{"请用户", "需要确认", "请选择"}, kReasonNeedUser},
      {{"超出", "范围", "任务有问题"}, kReasonOutOfScope},
  }};
  for (const Row& row : kRows) {
    for (std::string_view w : row.words) {
      // Rows with fewer than five words are filled up with empty views; they are skipped so that
      // the filler never counts as a match.
      if (!w.empty() && contains(text, w)) return std::string(row.reason);
    }
  }
  return std::string(kReasonToolError);
}

FailResult ParseFailResult(std::string_view reply) {
  const std::string r = trimmed(reply);
  FailResult f;
  f.Say = r;
  if (std::optional<FailResult> j = readFail(r); j && (!j->Status.empty() || !j->Say.empty())) {
    f.Status = trimmed(j->Status);
    f.Reason = trimmed(j->Reason);
    f.Circuit = trimmed(j->Circuit);
    f.DoneTargets = std::move(j->DoneTargets);
    // An object with a status but no say keeps the whole JSON text as its say, and the inference
    // below then searches that text.
    if (!j->Say.empty()) f.Say = std::move(j->Say);
    f.Next = trimmed(j->Next);
    f.Needs = std::move(j->Needs);
  }
  if (f.Status.empty()) f.Status = kResultCompleted;
  if (f.Reason.empty()) {
    if (f.Status == kResultNeedUserChoice) {
      f.Reason = kReasonNeedUser;
    } else if (f.Status == kResultFailed) {
      // The line break keeps a word from forming across the seam of say and next, such as "超" +
      // "出".
      f.Reason = inferFailReason(f.Say + "\n" + f.Next);
    } else if (readsAsFailure(f.Say)) {
      // A reply that says it could not finish is a failure whatever its status.
      f.Status = kResultFailed;
      f.Reason = inferFailReason(f.Say + "\n" + f.Next);
    }
  }
  // Inferred reasons are known already, so this changes just a reason the reply gave itself; an
  // empty one stays empty.
  if (!f.Reason.empty() && !knownFailReason(f.Reason)) f.Reason = kReasonToolError;
  return f;
}

std::string AgentResult(std::string_view reply, const std::vector<std::string>* changed) {
  const std::string r = trimmed(reply);
  const std::vector<std::string> given = changed ? *changed : std::vector<std::string>{};
  if (std::optional<Wire> w = readWire(r); w && (!w->status.empty() || !w->say.empty())) {
    if (!given.empty()) w->changed = given;
    if (w->status.empty()) w->status = kResultCompleted;
    if (w->status == kResultFailed && w->reason.empty()) w->reason = ParseFailResult(r).Reason;
    return write(*w);
  }
  // Objects can get here too: with "changed" given as a string readWire refuses the reply, while
  // ParseFailResult does not read that key and still finds status, reason and next.
  const FailResult f = ParseFailResult(r);
  Wire w;
  w.questions = ParseReply(r).questions;
  w.status = f.Status;
  // Questions turn just a completed result into need_user_choice; a failed one stays failed and
  // carries its questions along.
  if (w.status == kResultCompleted && !w.questions.empty()) w.status = kResultNeedUserChoice;
  w.next = f.Next.empty() ? handBack(r) : f.Next;
  w.reason = f.Reason;
  w.say = r;
  w.changed = given;
  return write(w);
}

}  // namespace tevako::kernel::dialogue
