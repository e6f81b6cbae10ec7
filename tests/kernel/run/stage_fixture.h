// A runner on a real site folder with the agent registry initialised and a
// turn begun, for the tests of the turn's stages: helpers to set a live
// work list, read the route samples and look for run-log entries.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kernel/agent/init.h"
#include "kernel/run/internal/turn.h"
#include "localfs/rows.h"
#include "localfs/store.h"
#include "runner_fixture.h"

namespace tevako::kernel::run {

class StageTest : public RunnerTest {
 protected:
  static void SetUpTestSuite() { agent::Init(); }

  void SetUp() override {
    RunnerTest::SetUp();
    internal::beginTurn(r_, core::Context::background());
  }

  // Binds a live list of the given items to the work id "w-1" and saves it.
  void liveList(std::vector<work::WorkItem> items) {
    r_.State.WorkID = "w-1";
    work::WorkList l;
    l.WorkID = "w-1";
    l.Items = std::move(items);
    ASSERT_THAT(work::SaveScoped(site_, l), tevako::testing::IsOk());
    r_.State.PendingWork = l.Encode();
  }
  static work::WorkItem item(std::string id, std::string who, std::string what, std::string status = "pending") {
    work::WorkItem it;
    it.ID = std::move(id);
    it.Who = std::move(who);
    it.What = std::move(what);
    it.Status = std::move(status);
    return it;
  }
  work::WorkList live() const { return work::LiveScoped(site_, r_.State.WorkID, r_.State.PendingWork); }

  // The route samples in one state, oldest first.
  std::vector<localfs::RouteRow> routes(int64_t state) const {
    std::vector<localfs::RouteRow> out;
    auto store = localfs::OpenDir(site_);
    EXPECT_THAT(store, tevako::testing::IsOk());
    if (!store.ok()) return out;
    auto rows = store->ListRoutes(state);
    EXPECT_THAT(rows, tevako::testing::IsOk());
    if (rows.ok()) out = *rows;
    (void)store->Close();
    return out;
  }
  void addRoute(std::string text, std::string agent, int64_t state) {
    localfs::RouteRow row;
    row.Text = std::move(text);
    row.Agent = std::move(agent);
    row.State = state;
    auto store = localfs::OpenDir(site_);
    ASSERT_THAT(store, tevako::testing::IsOk());
    ASSERT_THAT(store->AddRoute(row), tevako::testing::IsOk());
    (void)store->Close();
  }

  // The bodies of the run-log entries with this title, in order.
  std::vector<std::string> logged(std::string_view title) const {
    std::vector<std::string> out;
    for (const auto& [t, b] : runLog()) {
      if (t == title) out.push_back(b);
    }
    return out;
  }

  // A guarded call record of the turn.
  void called(std::string agent, std::string name, bool ok = true) {
    guard::Call c;
    c.Agent = std::move(agent);
    c.Name = std::move(name);
    c.OK = ok;
    r_.guard.Calls.push_back(std::move(c));
  }
};

}  // namespace tevako::kernel::run
