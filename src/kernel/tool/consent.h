// The two gates every tool that changes the site passes through: consent to
// a deletion or another high-risk operation, and the user's wish to publish
// or not to publish to the live site. Both keep their decisions in the
// session constraints of the dialogue state, so they outlive the turn.
//
// Consent never widens. A grant allows the exact target it was given for, or
// a target beneath it by whole path segments (a granted folder), within the
// same kind of operation: never a folder that holds the granted file, never
// a text that merely contains it, never another kind of operation. Each
// grant is stored in delete_ok as "<kind>:<target>"; an entry stored without
// a kind counts as a deletion grant (local or server) and keeps its text.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "kernel/tool/env.h"

namespace tevako::kernel::tool {

// The kinds of high-risk operation, told apart by the risk text's head.
enum class RiskKind {
  LocalDelete,   // "删除 " + a site path (and "删除" alone)
  ServerDelete,  // "删除 " + a back-office function name [+ " " + its first argument]
  Refund,        // "退款订单" [+ " " + order]
  Express,       // "更新订单快递单号" [+ " " + order]
  Other,         // any other text, e.g. "覆盖全站主导航配置"
};

// The object a risk text names, and the kind of operation.
struct RiskTarget {
  RiskKind Kind = RiskKind::Other;
  std::string Target;

  friend bool operator==(const RiskTarget&, const RiskTarget&) = default;
};

// The trimmed text without the first of the prefixes "删除 ", "退款订单 ",
// "更新订单快递单号 " that it begins with, trimmed again; the trimmed text
// itself when none matches ("删除" alone is its own target). The kind is
// ServerDelete when the target's first word names a function of the API
// catalogue.
RiskTarget riskTarget(std::string_view risk);

// True when an entry of delete_ok grants `t` (see the file comment). False
// without an Env or a State, for a blank target, and for blank entries.
bool allowsTarget(const Env* e, const RiskTarget& t);

// Adds the grant of `t` (target trimmed) to delete_ok unless it is already
// there exactly. Nothing without an Env or a State, or for a blank target.
void grantTarget(Env* e, const RiskTarget& t);

// True when the text holds "/", a backslash, or "uuid" in any case.
bool looksLikeRiskPath(std::string_view text);

// True when the text holds one of the phrases that confirm a deletion.
bool userConfirmsDelete(std::string_view text);

// Asks before a deletion or other high-risk operation described by `risk`.
// Success means go ahead; an error is the tool's failure and the operation
// must not run. In order: no Env → success; a target already granted →
// success, nothing recorded; with the AllowDelete hook: the hook's error
// unchanged, else the target is granted; without it the user's message of
// this turn must confirm the deletion, and name the target when it looks
// like a path, else a "confirm_delete" refusal; then the target is granted.
core::Status allowDelete(Env* e, std::string_view risk);

// True when the text holds a phrase that forbids publishing.
bool userForbidsPublish(std::string_view text);
// True when the text asks to publish and does not forbid it.
bool userWantsPublish(std::string_view text);

// Whether publishing to the live site is forbidden for the session now,
// read from the user's message of this turn: a wish to publish clears
// no_publish (false); a forbidding phrase sets it and withdraws PublishOK
// and publish_ok (true); a neutral message answers the stored no_publish.
// False without an Env; without a State nothing is stored.
bool ForbidsPublish(Env* e);

}  // namespace tevako::kernel::tool
