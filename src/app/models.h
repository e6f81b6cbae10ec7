// The model ids of the settings and of the organisation: which ids count
// as usable, which one the current model falls back to, the reserved
// organisation ids and the Qwen pick, the agent slots' rule, and the
// listing of an organisation endpoint's models.
//
// Reserved ids (compared trimmed): "official" is the organisation route as
// a whole; "member:<name>" is one model of the organisation's endpoint.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/view.h"
#include "core/context.h"
#include "core/error.h"
#include "httpx/client.h"
#include "kernel/agent/registry.h"
#include "session/state.h"

namespace tevako::app {

// ---- managed models ----

// Whether the id may be the current model: the empty id, "official" and
// member ids follow the organisation route; any other id is on when its
// first stored entry is not switched off and has text, image, paint or
// video (a vector-only entry never is); an unknown id is off.
bool modelOn(std::string_view id, const session::State& st);

// The id to keep as current model, given the organisation's briefs: the
// id itself when modelOn accepts it ("official" becomes the first brief's
// id; a member id not among the briefs becomes the first brief's id when
// there are briefs); else, with the route off or no briefs, the first
// stored entry that modelOn would accept (not reserved), or ""; else the
// first brief's id.
std::string knownModel(std::string_view id, const std::vector<ModelBrief>& briefs, const session::State& st);

// ---- agent model slots ----

using Slot = kernel::agent::Slot;

// The slot (kernel::agent::ModelSlots) of exactly this (trimmed) name.
std::optional<Slot> findSlot(std::string_view name);
// Whether a stored entry may serve the slot: a non-reserved id, not
// switched off, token and base URL not blank, and the slot's capability
// (paint for an image slot, vector for a vector slot, text otherwise).
bool usableFor(const Slot& slot, const session::LLM& m);
// The stored choice of the slot when it names a stored entry usable for it.
std::optional<session::LLM> agentModelOf(const Slot& slot, const session::State& st);

// ---- organisation models ----

// The trimmed id begins "member:".
bool isMemberModelID(std::string_view id);
// "official" → ("", true); "member:<name>" with a non-blank name → (name
// trimmed, true); anything else → ("", false).
std::pair<std::string, bool> memberModelName(std::string_view id);
// Trimmed and lower-cased: not empty, holds "qwen" and not "embed".
bool isMemberQwenChat(std::string_view name);
// The part after the last "/" of the trimmed name; the whole name when it
// holds no "/" or ends with one.
std::string memberModelLabel(std::string_view name);
std::vector<ModelBrief> memberBriefsFromNames(const std::vector<std::string>& names);
std::vector<ModelBrief> filterMemberQwenBriefs(const std::vector<ModelBrief>& briefs);
// The Qwen chat model to use among `names`: the preferred name, then the
// centre configuration's official_model (when "center.json" reads
// cleanly), each matched by equal name, equal label or "…/<candidate>";
// then the first Qwen chat name of the list. "" when nothing fits. With an
// empty list a candidate that is a Qwen chat name is taken as it is.
std::string pickMemberQwenName(const std::vector<std::string>& names, std::string_view preferred);
// The same with the official model given (empty: none).
std::string pickMemberQwenNameWith(const std::vector<std::string>& names, std::string_view preferred,
                                   std::string_view officialModel);

// GET <base>/models with the member key as bearer token (20 s, through
// `http`): the ids of {"data":[{"id"}…]}, trimmed, blank and repeated ones
// dropped, in reply order. Errors: "缺少推理地址或成员 Key"; "拉取组织模型列表
// 失败: " with the transport's error, or with the trimmed body (else the
// status line) of a reply outside 200–299; "模型列表无法解析: " with the
// parse error. At most 2 MiB of the body is read.
core::Result<std::vector<std::string>> fetchInferenceModels(const core::Context& ctx, std::string_view baseURL,
                                                            std::string_view key, const httpx::Client& http);

}  // namespace tevako::app
