/*
 * Carries experiences through a turn: recalled ones go out as prompt blocks, and the turn's own
 * successful writes wait in State.PendingExperience for a verdict. experienceBlock fills
 * r.expCache and leaves its recall in r.recalled, which touchExperience later reads, so a touch
 * before any block has recalled something does nothing. keepCandidate drives the pending slot:
 * settleExperience empties it by keeping or rejecting the old candidate, then candidate builds the
 * next one from the guard's call records. settleSuccess bypasses that slot and moves the
 * experiences of finished work items into memory directly.
 */
#include "kernel/run/internal/experience.h"

#include <string>
#include <utility>
#include <vector>

#include "core/text.h"
#include "kernel/catalog/catalog.h"
#include "kernel/dialogue/reply.h"
#include "kernel/memory/privacy.h"
#include "kernel/run/internal/turn.h"
#include "kernel/text/intent.h"
#include "kernel/tool/capability/capability.h"
#include "kernel/tool/capability/infer.h"
#include "kernel/tool/work/memorize.h"
#include "kernel/work/summary.h"
#include "kernel/work/workspace.h"

namespace tevako::kernel::run::internal {
namespace {

constexpr std::string_view kBlockHead = "可参考经验（仅参考。按当前能力用，不要照搬 uuid/路径，不能绕过闸门）：\n";

// A candidate keeps the request and the outcome short: enough to recognise
// the task, not a copy of the conversation.
constexpr size_t kTriggerMax = 200;
constexpr size_t kResultMax = 80;

using core::text::blank;

// The separator goes in only once the output has text, so leading empty parts leave no trace: with
// ",", {"", "a", "b"} gives "a,b", while {"a", "", "b"} gives "a,,b".
std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

work::WorkItem currentItem(const Runner& r) {
  return work::LiveScoped(r.Dir, r.State.WorkID, r.State.PendingWork).Current();
}

core::Context turnCtx(const Runner& r) { return r.workCtx.value_or(core::Context::background()); }

// InferCaps reads a work item, so the bare text is put into a throwaway one as both What and Goal.
std::vector<std::string> inferredFrom(std::string_view text) {
  work::WorkItem item;
  item.What = std::string(text);
  item.Goal = std::string(text);
  return memory::NormalizeCaps(tool::capability::InferCaps(item));
}

}  // namespace

std::vector<std::string> experienceQueryCaps(Runner& r) {
  const work::WorkItem item = currentItem(r);
  std::vector<std::string> caps = item.Needs;
  caps.insert(caps.end(), item.Loaded.begin(), item.Loaded.end());
  caps = memory::NormalizeCaps(caps);
  // Inference is a fallback only: one declared or loaded capability that survives normalising is
  // enough to skip it.
  if (caps.empty()) caps = memory::NormalizeCaps(tool::capability::InferCaps(item));
  return caps;
}

std::string experienceBlock(Runner& r, const std::vector<std::string>& rawCaps, std::string_view rawQuery) {
  const std::vector<std::string> caps = memory::NormalizeCaps(rawCaps);
  if (caps.empty()) return "";
  std::string query(core::text::trim(rawQuery));
  // This must come before the key is built, so that a blank query and one spelling out the same
  // capabilities share a cache entry.
  if (query.empty()) query = joined(caps, " ");

  // Queries that differ only beyond the first kExperienceKeyQuery characters share an entry. The
  // summary handed to the recall is not in the key, so a change of it alone brings no new recall.
  const std::string key = currentItem(r).ID + "|" + joined(caps, ",") + "|" + core::text::cut(query, kExperienceKeyQuery);
  auto it = r.expCache.find(key);
  if (it == r.expCache.end()) {
    memory::Recalled got =
        memory(r).RecallByCaps(turnCtx(r), query, r.State.Summary, 0, kExperienceRecall, caps);
    it = r.expCache.emplace(key, std::move(got)).first;
  }
  // Assigned on a cache hit too, and before the empty-text return, so touchExperience confirms
  // what the latest block was built from, not what an earlier item or query recalled.
  r.recalled.Experiences = it->second.Experiences;

  const std::string text = it->second.ExperienceText();
  if (text.empty()) return "";
  return std::string(kBlockHead) + text;
}

std::string experienceText(Runner& r, const agent::Spec& spec) {
  if (!spec.Experience) return "";
  // The executors get the block with every model call, fitted to the tools
  // they hold at that moment; a block in the instruction would go stale.
  if (spec.Name == "后台维护" || spec.Name == "本地执行" || spec.Name == "通用执行") return "";
  std::vector<std::string> caps = experienceQueryCaps(r);
  // With no capabilities from the work item, the user's last words choose them; if these yield
  // none either, experienceBlock returns "" without a recall.
  if (caps.empty()) caps = inferredFrom(r.State.LastUser);
  const std::string block = experienceBlock(r, caps, r.State.LastUser);
  if (block.empty()) return "";
  return "\n" + block;
}

void touchExperience(Runner& r, std::string_view agentName) {
  std::optional<agent::Spec> spec = agent::Find(agentName);
  if (!spec || !spec->Experience) return;
  const std::string name(agentName);
  // The name is recorded only once there is something to confirm, so an agent that returns before
  // any recall can still confirm later in the turn.
  if (r.touched.count(name) || r.recalled.Experiences.empty()) return;
  r.touched.insert(name);
  memory(r).Touch(r.recalled.ExperienceIDs());
}

void settleSuccess(Runner& r, std::string_view userText, bool checkNegation) {
  if (blank(r.Dir)) return;
  const std::vector<std::string> ids = work::SettleIDs(r.Dir, r.DetachSession ? "job" : "chat", r.State.WorkID);
  // Taken before the negation check on purpose: a rejected batch has then already left the queue
  // and cannot be kept by a later settlement.
  std::vector<memory::Experience> taken = work::TakeSuccess(r.Dir, ids);
  if (taken.empty()) return;
  if (checkNegation && text::Negated(userText)) {
    note(r, "记忆经验丢弃", "用户否定或纠正了上一轮做成的项");
    return;
  }
  const core::Context ctx = r.workCtx ? r.workCtx->withoutCancel() : core::Context::background();
  const memory::Memory m = memory(r);
  for (memory::Experience& e : taken) {
    if (core::Status st = m.KeepExperience(ctx, std::move(e)); !st.ok()) {
      note(r, "记忆经验写入失败", st.error().message());
    }
  }
}

void settleExperience(Runner& r, std::string_view reply, std::string_view userText) {
  // Emptying the slot first means every path below, including text that does not decode, leaves no
  // pending candidate behind.
  const std::string pending = std::exchange(r.State.PendingExperience, std::string());
  std::optional<memory::Experience> e = memory::DecodeExperience(pending);
  const bool present = e.has_value();
  const bool approved = dialogue::Approved(reply, userText);
  // Either signal is enough to reject. A correction by the user outweighs an approving reply, and
  // a reply without approval rejects even when the user corrected nothing.
  const bool rejected = text::CorrectionIntent(userText) || !approved;
  if (present && !rejected) {
    if (core::Status st = memory(r).KeepExperience(turnCtx(r), *e); !st.ok()) {
      note(r, "记忆经验写入失败", st.error().message());
    }
    return;
  }
  if (present) note(r, "记忆经验丢弃", "用户否定或纠正了上一轮做法：" + e->Brief());
  // Runs without a candidate as well: the user's words and the pending plan alone can point at
  // memories to correct. With neither a candidate nor a rejection, nothing happens.
  if (rejected) purgeWrongMemories(r, userText, present, present ? *e : memory::Experience{});
}

void purgeWrongMemories(Runner& r, std::string_view userText, bool present, const memory::Experience& e) {
  std::string text(core::text::trim(userText));
  auto add = [&text](std::string_view part) {
    part = core::text::trim(part);
    if (part.empty()) return;
    if (!text.empty()) text += "\n";
    text += part;
  };
  if (present) {
    add(e.Brief());
    add(e.StepsText());
  }
  const std::string_view plan = core::text::trim(r.State.PendingPlan);
  if (!plan.empty()) {
    // The heading separates the plan from the text before it; a plan that stands alone is passed
    // without one.
    if (!text.empty()) text += "\n被否定的计划：\n";
    text += plan;
  }
  if (blank(text)) return;
  core::Result<std::string> answer = memory(r).Correct(turnCtx(r), text);
  note(r, "记忆纠正清理", answer.ok() ? *answer : answer.error().message());
}

void dropExperience(Runner& r) {
  if (!blank(r.State.PendingExperience)) note(r, "记忆经验丢弃", "本轮没有正常结束或换了站点");
  r.State.PendingExperience.clear();
}

memory::Experience candidate(Runner& r, std::string_view userText, std::string_view reply) {
  memory::Experience e;
  for (const guard::Call& c : r.guard.Calls) {
    // One such call anywhere in the turn voids the whole candidate, including steps already
    // collected from earlier writes.
    if (c.Name == catalog::kDoneWork || c.Name == catalog::kFailWork || c.Name == catalog::kSetWorkList ||
        c.Name == catalog::kSwitchSite) {
      return {};
    }
    // Reads are skipped before the success check, so a failed read does no harm. A failed read and
    // one good write give one step; a good write followed by a failed one gives no candidate.
    if (!tool::work::IsWrite(c.Name)) continue;
    if (!c.OK) return {};
    e.Steps.push_back(memory::Step{.Cap = tool::capability::CapabilityOfTool(c.Name),
                                   .Agent = c.Agent,
                                   .Func = c.Name,
                                   .Args = tool::work::StepArgs(c.Args)});
  }
  if (e.Steps.empty()) return {};

  // Masking sees the full text and the cut comes later; cutting first could leave half of
  // something Mask would only recognise whole.
  e.Trigger = memory::Mask(core::text::trim(userText));
  if (e.Trigger.empty()) return {};
  const std::string_view said = core::text::trim(reply);
  // For a one-line reply find returns npos and substr keeps everything; "Done.\nDetails" gives
  // "Done.".
  e.Result = memory::Mask(core::text::trim(said.substr(0, said.find('\n'))));
  if (e.Result.empty()) e.Result = "已完成";
  e.Caps = experienceQueryCaps(r);
  e.Trigger = core::text::cut(e.Trigger, kTriggerMax);
  e.Result = core::text::cut(e.Result, kResultMax);
  memory::PrepareExperience(e);
  return e;
}

void keepCandidate(Runner& r, std::string_view reply, std::string_view userText, std::string_view candUser,
                   std::string_view candReply) {
  // Copied before settling because that empties the slot. The comparison at the end then covers
  // both steps, and a new candidate that encodes the same as the old one costs no save.
  const std::string before = r.State.PendingExperience;
  // Has to precede the new candidate: both use the same slot, and settling afterwards would judge
  // the new work by a verdict meant for the old.
  settleExperience(r, reply, userText);
  memory::Experience e = candidate(r, candUser, candReply);
  if (!e.Empty()) {
    r.State.PendingExperience = memory::EncodeExperience(e);
    note(r, "记忆候选经验", e.Brief());
  }
  if (r.State.PendingExperience != before) (void)r.SaveRound();
}

}  // namespace tevako::kernel::run::internal

namespace tevako::kernel::run {

void Runner::LeaveSite() {
  // Nothing pending means nothing to forget, so the round is not saved needlessly.
  if (core::text::trim(State.PendingExperience).empty()) return;
  internal::dropExperience(*this);
  (void)SaveRound();
}

// There are no user words to weigh here, so the negation check is off and whatever is taken goes
// to memory.
void Runner::SettleJobExperience() { internal::settleSuccess(*this, "", false); }

void LeaveSite(Runner* r) {
  if (r) r->LeaveSite();
}

void SettleJobExperience(Runner* r) {
  if (r) r->SettleJobExperience();
}

}  // namespace tevako::kernel::run
