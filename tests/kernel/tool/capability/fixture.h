// What the capability tests share: work items built field by field,
//   Item().who("api").what("核对订单").needs({"quoteitem"}),
// the names of a spec list, and a site whose session keeps a work list.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/dialogue/state.h"
#include "kernel/llm/tools.h"
#include "kernel/tool/env.h"
#include "kernel/tool/work.h"
#include "kernel/work/worklist.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tevako::kernel::tool::capability {

struct Item {
  work::WorkItem v;

  Item& id(std::string s) { return set(v.ID, std::move(s)); }
  Item& who(std::string s) { return set(v.Who, std::move(s)); }
  Item& what(std::string s) { return set(v.What, std::move(s)); }
  Item& goal(std::string s) { return set(v.Goal, std::move(s)); }
  Item& status(std::string s) { return set(v.Status, std::move(s)); }
  Item& doneWhen(std::string s) { return set(v.DoneWhen, std::move(s)); }
  Item& targetFile(std::string s) { return set(v.TargetFile, std::move(s)); }
  Item& targets(std::vector<std::string> s) { return set(v.Targets, std::move(s)); }
  Item& inputs(std::vector<std::string> s) { return set(v.Inputs, std::move(s)); }
  Item& needs(std::vector<std::string> s) { return set(v.Needs, std::move(s)); }
  Item& loaded(std::vector<std::string> s) { return set(v.Loaded, std::move(s)); }

  operator work::WorkItem() const { return v; }  // NOLINT: a builder reads as the item it builds

 private:
  template <class T>
  Item& set(T& field, T value) {
    field = std::move(value);
    return *this;
  }
};

inline std::vector<std::string> specNames(const std::vector<llm::ToolSpec>& specs) {
  std::vector<std::string> out;
  for (const auto& s : specs) out.push_back(s.Name);
  return out;
}

// A site folder whose session (State, work id "w-1") keeps the work list.
class SiteWorkTest : public tevako::testing::TempDirTest {
 protected:
  SiteWorkTest() {
    env_.Dir = tmp_.path().string();
    env_.State = &state_;
    state_.WorkID = "w-1";
  }
  // Stores the items as the session's list, as the work-list tools do.
  void keep(std::vector<work::WorkItem> items) {
    ASSERT_THAT(keepWork(&env_, std::move(items), 0, ""), tevako::testing::IsOk());
  }

  dialogue::State state_;
  Env env_;
};

}  // namespace tevako::kernel::tool::capability
