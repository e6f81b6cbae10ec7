// Small builders for work-list tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kernel/work/worklist.h"

namespace tevako::kernel::testing {

using namespace work;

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

// The ids of the list's items, in order.
inline std::vector<std::string> ids(const WorkList& l) {
  std::vector<std::string> out;
  for (const WorkItem& it : l.Items) out.push_back(it.ID);
  return out;
}

// An item with every field set.
inline WorkItem fullItem() {
  WorkItem it;
  it.ID = "t2";
  it.Who = "api";
  it.What = "发文章 网页/news.html";
  it.Status = "fail";
  it.TargetFile = "网页/news.html";
  it.DependsOn = {"t1"};
  it.FailTimes = 2;
  it.LastReason = "timeout";
  it.Overflows = 1;
  it.Goal = "文章上线";
  it.Targets = {"网页/news.html", "uuid-1"};
  it.DoneWhen = "文件存在：网页/news.html";
  it.Inputs = {"file:物料/a.png"};
  it.Constraints = {"待确认：用A还是B", "只改首页"};
  it.Needs = {"page-edit", "upload"};
  it.Loaded = {"page-read"};
  it.Progress = "写了一半";
  it.Changed = {"网页/news.html", "物料/a.png"};
  it.Refs = {"file:网页/news.html", "uuid-1"};
  return it;
}

}  // namespace tevako::kernel::testing
