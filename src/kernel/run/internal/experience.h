// Experience in the turn: the reference block of recalled experiences the
// agents see, their confirmation when an agent used them, the candidate a
// writing turn leaves for the user's verdict, and the settling of that
// candidate and of the finished work items' own experiences.
//
// Each function takes the runner it works on and runs on the turn's thread
// (or the shell's, between turns). Memory failures never end a turn: they
// are noted in the run log and the turn goes on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kernel/agent/registry.h"
#include "kernel/memory/experience.h"
#include "kernel/run/runner.h"

namespace tevako::kernel::run::internal {

// Experiences per recall, and how much of the query enters the cache key.
inline constexpr int kExperienceRecall = 3;
inline constexpr size_t kExperienceKeyQuery = 200;

// The capability names that select experiences for the current work: the
// live list's current item's needs followed by its loaded capabilities,
// normalised (memory::NormalizeCaps); when that is empty, the capabilities
// inferred from the item's text (an empty item when nothing is current).
std::vector<std::string> experienceQueryCaps(Runner& r);

// The reference block of experiences sharing a capability with `caps`:
// "可参考经验（仅参考。按当前能力用，不要照搬 uuid/路径，不能绕过闸门）：\n" and
// the recall's ExperienceText; "" for no capabilities or nothing recalled.
// A blank query stands as the capabilities joined by " ". One recall per
// current item, capabilities and query (its first 200 characters) per turn
// (r.expCache); r.recalled.Experiences takes the recall's experiences, the
// recalled facts stay.
std::string experienceBlock(Runner& r, const std::vector<std::string>& caps, std::string_view query);

// The text appended to an agent's instruction when it is built: "" unless
// the agent takes part in experience reuse, and "" for "后台维护", "本地执行"
// and "通用执行", which get the block with every model call instead.
// Otherwise a line break and experienceBlock of experienceQueryCaps (or,
// when none, the capabilities inferred from State.LastUser) and
// State.LastUser; "" when the block is.
std::string experienceText(Runner& r, const agent::Spec& spec);

// An agent (by display name) came back with its result: when it is a
// registered agent taking part in experience reuse, has not confirmed yet
// in this turn, and experiences were recalled, the recalled experiences'
// hit counts rise and the name is kept in r.touched.
void touchExperience(Runner& r, std::string_view agent);

// Turns the finished items' success experiences of this chat's (or, for a
// detached runner, this job's) queued works and of the current work into
// experience memories. With `checkNegation` and a user text that rejects
// the last work, they are deleted without being kept ("记忆经验丢弃"). The
// writes run under the turn's context without its cancellation, so a
// stopped turn still finishes them; each failure is noted
// "记忆经验写入失败" and the rest are still kept. Nothing for a blank folder.
void settleSuccess(Runner& r, std::string_view userText, bool checkNegation);

// Settles the pending candidate by the reply's verdict and the user's
// words: kept as an experience memory when approved and not corrected;
// otherwise dropped, and the memories it (and the pending plan) rested on
// corrected. State.PendingExperience is empty afterwards; nothing is saved.
void settleExperience(Runner& r, std::string_view reply, std::string_view userText);

// Deletes the memories a rejection points at: the user's text, with the
// experience's brief and steps when present and the pending plan; notes
// "记忆纠正清理" with the memory's answer or error. Nothing for no text.
void purgeWrongMemories(Runner& r, std::string_view userText, bool present, const memory::Experience& e);

// Forgets the pending candidate (noted "记忆经验丢弃" when there was one);
// saving is the caller's.
void dropExperience(Runner& r);

// The candidate of a finished turn: one step per successful write of the
// turn's call records; none (an empty experience) when the turn touched
// the work list or the site choice, when a write failed, when nothing was
// written, or when the masked user text is empty. Trigger ≤ 200 and
// result ≤ 80 characters, each with "…" when cut; the result is the
// reply's masked first line, or "已完成".
memory::Experience candidate(Runner& r, std::string_view userText, std::string_view reply);

// At a commit without questions: settles the old candidate, then keeps the
// new one (noted "记忆候选经验") when the turn made one; saves the round
// when the pending candidate changed.
void keepCandidate(Runner& r, std::string_view reply, std::string_view userText, std::string_view candUser,
                   std::string_view candReply);

}  // namespace tevako::kernel::run::internal
