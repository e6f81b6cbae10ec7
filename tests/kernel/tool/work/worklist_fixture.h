// A site in a temporary folder with a chat session on it, for the work-list
// tools: the real capability catalogue installed into the engine, a clock
// fixed so that new work ids are known in advance, and helpers that store a
// list the way the tools do and read back what the engine wrote.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/clock.h"
#include "kernel/dialogue/state.h"
#include "kernel/llm/tools.h"
#include "kernel/tool/capability/init.h"
#include "kernel/tool/env.h"
#include "kernel/tool/work.h"
#include "kernel/tool/work/worklist.h"
#include "kernel/work/worklist.h"
#include "kernel/work/workspace.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tevako::kernel::tool::work {

namespace engine = kernel::work;

// An item built field by field: Item("t1").who("api").what("核对订单").
struct Item {
  engine::WorkItem v;
  explicit Item(std::string id) { v.ID = std::move(id); v.Who = "local"; }
  Item& who(std::string s) { return set(v.Who, std::move(s)); }
  Item& what(std::string s) { return set(v.What, std::move(s)); }
  Item& status(std::string s) { return set(v.Status, std::move(s)); }
  Item& doneWhen(std::string s) { return set(v.DoneWhen, std::move(s)); }
  Item& progress(std::string s) { return set(v.Progress, std::move(s)); }
  Item& lastReason(std::string s) { return set(v.LastReason, std::move(s)); }
  Item& changed(std::vector<std::string> s) { return set(v.Changed, std::move(s)); }
  Item& refs(std::vector<std::string> s) { return set(v.Refs, std::move(s)); }
  Item& loaded(std::vector<std::string> s) { return set(v.Loaded, std::move(s)); }
  Item& failTimes(int64_t n) { v.FailTimes = n; return *this; }
  operator engine::WorkItem() const { return v; }  // NOLINT: a builder reads as the item it builds

 private:
  template <class T>
  Item& set(T& field, T value) {
    field = std::move(value);
    return *this;
  }
};

class WorklistTest : public tevako::testing::TempDirTest {
 protected:
  // 2026-12-18 00:00:00 UTC.
  static constexpr int64_t kNow = 1797552000000000000;

  WorklistTest() : clock_(core::fromUnixNanos(kNow)) {
    capability::Init();
    env_.Dir = (tmp_.path() / "site").string();
    std::filesystem::create_directories(env_.Dir);
    env_.State = &state_;
    env_.Now = &clock_;
    state_.SessionID = "chat-7";
  }

  // Stores the items as the session's list under `workID`, as the tools do.
  void keep(std::string workID, std::vector<engine::WorkItem> items) {
    state_.WorkID = std::move(workID);
    ASSERT_THAT(keepWork(&env_, std::move(items), 0, ""), tevako::testing::IsOk());
  }

  engine::WorkList stored(const std::string& workID) {
    auto l = engine::ReadScoped(env_.Dir, workID);
    EXPECT_TRUE(l.has_value()) << workID;
    return l.value_or(engine::WorkList{});
  }

  core::Result<std::string> call(std::string name, std::map<std::string, std::string> args = {}) {
    return Worklist(&env_, llm::ToolCall{"c1", std::move(name), std::move(args)});
  }

  // Arms the proof of work for `item` as the kernel does before the
  // executor runs, with one verification hit.
  void armed(const std::string& item) {
    env_.WorkProof.armed = true;
    env_.WorkProof.ItemID = item;
    env_.WorkProof.VerifyHits = 1;
  }

  std::string site(std::string_view rel) { return tmp_.read("site/" + std::string(rel)); }
  bool siteHas(std::string_view rel) { return tmp_.exists("site/" + std::string(rel)); }

  core::FixedClock clock_;
  dialogue::State state_;
  Env env_;
};

}  // namespace tevako::kernel::tool::work
