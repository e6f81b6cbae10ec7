#include "kernel/tool/work.h"

#include <string>
#include <utility>

#include "kernel/convo/state.h"
#include "kernel/convo/workspace.h"

namespace tevako::kernel::tool {

convo::WorkList liveWork(const Env* e) {
  if (!e || !e->State) return {};
  return convo::LiveOf(e->Dir, e->State);
}

core::Status keepWork(Env* e, std::vector<convo::WorkItem> items, int64_t version, std::string_view workID) {
  if (!e || !e->State) return {};
  convo::WorkList list;
  list.Items = std::move(items);
  list.Version = version;
  list.WorkID = e->State->WorkID.empty() ? std::string(workID) : e->State->WorkID;
  e->State->PendingWork = list.Encode();
  if (list.WorkID.empty()) return {};
  return convo::SaveScoped(e->Dir, list);
}

convo::WorkItem CurrentWork(const Env* e) { return liveWork(e).Current(); }

}  // namespace tevako::kernel::tool
