// Any text handed in as planner lines is either refused or gives a list the
// rest of the engine can rely on: 1 to 200 items numbered "t1" … "tN" in
// order, each with one of the six executors, a non-empty task of bounded
// length, the status "pending", no dependency cycle, and a
// JSON form that reads back the same. Parsing is deterministic.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "core/text.h"
#include "kernel/work/planner.h"
#include "kernel/work/worktext.h"

namespace work = tevako::kernel::work;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool knownWho(std::string_view who) {
  for (std::string_view w : {work::kWhoExec, work::kWhoLocal, work::kWhoAPI, work::kWhoPaint,
                             work::kWhoSchedule, work::kWhoExtTool}) {
    if (who == w) return true;
  }
  return false;
}

// True when following dependencies (self-dependencies aside) from some item
// comes back to it.
bool hasCycle(const work::WorkList& list) {
  std::map<std::string, const work::WorkItem*> byID;
  for (const auto& it : list.Items) byID[it.ID] = &it;
  std::map<std::string, int> state;  // 1 visiting, 2 done
  std::function<bool(const std::string&)> visit = [&](const std::string& id) {
    int& s = state[id];
    if (s == 1) return true;
    if (s == 2) return false;
    s = 1;
    for (const std::string& d : byID[id]->DependsOn) {
      if (d != id && byID.count(d) && visit(d)) return true;
    }
    state[id] = 2;
    return false;
  };
  for (const auto& it : list.Items) {
    if (visit(it.ID)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto list = work::ParseWorkItems(text);
  auto again = work::ParseWorkItems(text);
  check(list.ok() == again.ok());
  if (!list.ok()) {
    check(!list.error().message().empty() && list.error().message() == again.error().message());
    return 0;
  }
  check(*list == *again);
  check(!list->Items.empty() && list->Items.size() <= work::kMaxPlanItems);
  check(list->Version == 0 && list->WorkID.empty());
  for (size_t i = 0; i < list->Items.size(); ++i) {
    const work::WorkItem& it = list->Items[i];
    check(it.ID == "t" + std::to_string(i + 1));
    check(knownWho(it.Who));
    check(it.Status == work::kStatusPending);
    // The task is cut before its segments are read; rejoining them with
    // " | " may widen each "|" by two blanks.
    check(!it.What.empty() && tevako::core::text::count(it.What) <= 3 * (work::kMaxPlanWhat + 1));
  }
  check(!hasCycle(*list));
  if (tevako::core::text::validUtf8(text)) check(work::DecodeWorkList(list->Encode()) == *list);
  return 0;
}
