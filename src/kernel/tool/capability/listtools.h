// The listtools tool: an executor that finds a tool missing names a
// capability, a phrase or a tool name, and its next model call has the
// tools of that capability. The back-office, local and generic executors
// each reach it through their own router, with their role ("api", "local",
// "exec").
//
// Every load goes through loadCap, which holds the limit of three
// capabilities per item and hands back a capability another executor must
// run as a need_capability JSON object.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kernel/tool/capability/capability.h"
#include "kernel/tool/env.h"

namespace tevako::kernel::tool::capability {

// The tool's reply for `role`, never an error. The wanted text is the
// trimmed group, else the trimmed keyword; it is looked up, in this order,
// as a capability's exact name or label, a tool name, an alias, (exec
// only) the capabilities of matching back-office functions, (api) the
// matching back-office functions themselves, and by semantic search. With
// nothing found — at once for a blank text — the reply lists every
// capability and the local tools. A null Env loads into a scratch one that
// nothing keeps.
std::string LoadCapability(Env* e, std::string_view role, std::string_view group, std::string_view keyword);

// The reply for a text that names a tool, or none. Only a text that looks
// like a tool identifier: a bound tool of the generic executor (a resident
// one needs no load; the others load their capability), else outside tools
// whose names match it, else, for a text starting "mcp", the explanation
// of MCP tool names.
struct ToolNameReply {
  std::string Text;
  bool Found = false;
};
ToolNameReply lookupToolName(Env& e, std::string_view role, std::string_view text);

// At most this many matching outside tools are named in a reply.
inline constexpr size_t kShownExternal = 8;

// The names of the MCP tools (servers not yet connected are connected on
// the way) followed by those of the outside programs (Exts). Empty for a
// null Env.
std::vector<std::string> externalToolNames(Env* e);

// The reply for outside tools whose names matched: for the local and
// generic executors and MCP tools alone, the advice to fetch lists with
// datapipe (loading page-edit, which holds it, unless it is held already;
// a refused load is the reply); otherwise the executor swap to the
// outside-tool agent (the need_capability JSON naming exttool).
std::string externalToolHit(Env& e, std::string_view role, const std::vector<std::string>& names);

// Whether the current executor holds the capability: loaded for this
// dispatch or on the current item, or among the item's capabilities (an
// empty item standing in when there is none, so page-read and page-edit
// count as held).
bool hasCapNow(const Env& e, std::string_view name);

// One line per local capability: name + "：" + its tools joined by "、".
std::string localCapToolLines();

}  // namespace tevako::kernel::tool::capability
