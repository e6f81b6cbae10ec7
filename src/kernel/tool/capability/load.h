// Loading a capability for the running work item. Every load (by the
// listtools tool, by semantic loading, by the API tool search) goes through
// loadCap, which holds the two bounds of loading: at most three
// capabilities per work item, and a capability of another executor is not
// loaded but answered with a JSON object the executor must hand back, so
// that the kernel gives the item to an executor that can.
//
// A load is kept twice: on the Env for the running dispatch (CapLoaded,
// APILoaded; both cleared when the next item is armed) and on the current
// work item's Loaded list, saved with the work list, for later turns.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kernel/tool/capability/capability.h"
#include "kernel/tool/env.h"

namespace tevako::kernel::tool::capability {

// At most this many distinct capabilities are loaded for one work item.
inline constexpr int kLoadLimit = 3;

// Loads `cap` for an executor of `role` ("exec", "local" or "api") and
// returns the reply for the model; a refusal is a JSON text (its first
// character is "{"):
//   - a fourth distinct capability for the item (counted before the
//     executor check): {"status":"failed","reason":"no_capability","say":…},
//     nothing recorded;
//   - a capability whose executor is not the role (the generic executor
//     runs local and api ones): its name joins NeedCaps once, and the reply
//     is {"needs":[name],"reason":"need_capability","say":…,"status":"failed"}.
// Otherwise the name joins CapLoaded, an api capability's tools join
// APILoaded, the name is noted on the current item (noteItemLoaded), and
// the reply lists the capability's tools with their descriptions cut to 50
// characters. Reloading a capability the item already has is never refused.
std::string loadCap(Env& e, std::string_view role, const Capability& cap);

// Adds `name` to the current item's Loaded list, raises the list's version
// by one and keeps the list (keepWork). Nothing without a State or a
// current item, or when the item already has the name. A failure to save is
// ignored: the load stays effective for the dispatch through CapLoaded.
void noteItemLoaded(Env* e, std::string_view name);

// The current work item's Loaded list; empty without an Env, a State or a
// current item.
std::vector<std::string> itemLoaded(const Env* e);

// The number of distinct names in itemLoaded and CapLoaded; 0 without an
// Env.
int capLoadCount(const Env* e);

// True when the trimmed text is not empty and holds no Han character, no
// blank, tab, carriage return or line feed: it may be a tool name, not a
// phrase.
bool looksToolIdent(std::string_view text);

}  // namespace tevako::kernel::tool::capability
