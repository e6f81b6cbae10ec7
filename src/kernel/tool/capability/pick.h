// The tools offered at each model call of the back-office agent "api" and
// the local agent "local": a small set picked for the current work item
// instead of every tool they are bound to, plus what the item needs or has
// loaded.
//
// Nothing is cached: every call recomputes from the catalogues, the live
// work list and the Env's loaded sets, so a change takes effect at the next
// model call. No operation fails; a missing work list or State falls back
// to a task made of the user's words, or to an empty item.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/llm/tools.h"
#include "kernel/tool/env.h"
#include "kernel/work/worklist.h"

namespace tevako::kernel::tool::capability {

// At most this many back-office functions are picked for an item; with the
// two uploads, readartifact and listtools the set stays within 15.
inline constexpr size_t kPickedFunctions = 11;
inline constexpr size_t kPickedSpecsMax = 15;

// The candidate names for an api item: the words of its text that hold
// "list", "save" or "delete", then the functions of the modules it names
// (page, quotation, nav and site when it names none), ranked and
// interleaved by pickModuleTools.
std::vector<std::string> pickAPINames(const kernel::work::WorkItem& item);

// Explicit words of the lower-cased text (split on white space, holding
// "list", "save" or "delete", each once), then the wanted modules' names:
// modules in priority order (others after, sorted), each shrunk to a share
// of 6 (two modules or fewer) or 4, interleaved position by position, each
// name once.
std::vector<std::string> pickModuleTools(std::string_view text,
                                         const std::map<std::string, std::vector<std::string>>& byModule,
                                         const std::vector<std::string>& wanted);

// The names sorted (stably) by how well their verb fits the text — lists
// first, then what the text asks to save, delete or create, then reads,
// then the rest — and the first n kept when 0 < n < size.
std::vector<std::string> shrinkModule(std::string_view text, const std::vector<std::string>& names, size_t n);

// The specs for an api item: at most 11 catalogue functions from
// pickAPINames (each once), uploadimage and uploadfile, readartifact and
// listtools; never more than 15.
std::vector<llm::ToolSpec> PickAPISpecs(const kernel::work::WorkItem& item);

// The api item of this model call: the open api items of the live work
// list merged into one (not in a direct hand-off); else an item whose task
// is the user's message and the pending plan; an empty item without an Env
// or State.
kernel::work::WorkItem APIWorkItem(const Env* e);

// The back-office functions the api agent may call now: PickAPISpecs of the
// api item with `text` (cut to 4000 characters) added to its task, the
// tools of every api capability named exactly among its Needs and Loaded,
// and APILoaded.
std::set<std::string> NarrowAPINames(const Env* e, std::string_view text);

// The api agent's whole tool set: the 76 catalogue functions in order, then
// readartifact and listtools (78).
std::vector<llm::ToolSpec> APIBoundSpecs();

// True when the text (the caller lower-cases it) holds a read-only word
// ("只读", "核对", …) and no write word ("写", "改", …). False when empty.
bool localReadOnly(std::string_view text);

// The local tools that a read-only item is not offered: the writes a turn
// records as steps, and the portrait's write.
std::set<std::string> localWriteTools();

// The 31 local specs in order, without localWriteTools when the item's
// task and goal read as read-only.
std::vector<llm::ToolSpec> PickLocalSpecs(const kernel::work::WorkItem& item);

// The current item of the live work list (not in a direct hand-off), or an
// empty item.
kernel::work::WorkItem currentLocalItem(const Env* e);

// The local tools the local agent may call now: PickLocalSpecs of the
// current item when it is a local item (else of an empty item, which keeps
// every tool), plus the tools of every local capability named exactly in
// the item's Loaded or in CapLoaded.
std::set<std::string> LocalToolNames(const Env* e);

}  // namespace tevako::kernel::tool::capability
