/*
 * Reads the session's work list through the dialogue layer and writes it back to both the session
 * state and the work file, so the tools above it handle one list value.
 */
#include "kernel/tool/work.h"

#include <string>
#include <utility>

#include "kernel/dialogue/state.h"
#include "kernel/work/workspace.h"

namespace tevako::kernel::tool {

work::WorkList liveWork(const Env* e) {
  if (!e || !e->State) return {};
  return dialogue::LiveOf(e->Dir, e->State);
}

core::Status keepWork(Env* e, std::vector<work::WorkItem> items, int64_t version, std::string_view workID) {
  if (!e || !e->State) return {};
  work::WorkList list;
  list.Items = std::move(items);
  list.Version = version;
  list.WorkID = e->State->WorkID.empty() ? std::string(workID) : e->State->WorkID;
  e->State->PendingWork = list.Encode();
  // Without an id no work file is saved, and PendingWork alone holds the list.
  if (list.WorkID.empty()) return {};
  return work::SaveScoped(e->Dir, list);
}

work::WorkItem CurrentWork(const Env* e) { return liveWork(e).Current(); }

}  // namespace tevako::kernel::tool
