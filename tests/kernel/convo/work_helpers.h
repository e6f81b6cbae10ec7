// Small builders for work-list tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kernel/convo/worklist.h"

namespace tevako::kernel::convo::testing {

inline WorkList listOf(std::vector<WorkItem> items, int64_t version = 0, std::string workID = "") {
  WorkList l;
  l.Items = std::move(items);
  l.Version = version;
  l.WorkID = std::move(workID);
  return l;
}

// An item "t<n>"-style with executor local and task "做 <id>".
inline WorkItem item(std::string id, std::string status = "", std::vector<std::string> deps = {},
                     std::string target = "") {
  WorkItem it;
  it.ID = std::move(id);
  it.Who = "local";
  it.What = "做 " + it.ID;
  it.Status = std::move(status);
  it.DependsOn = std::move(deps);
  it.TargetFile = std::move(target);
  return it;
}

}  // namespace tevako::kernel::convo::testing
