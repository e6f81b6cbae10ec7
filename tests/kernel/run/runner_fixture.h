// A site folder with a real site.db in a temporary folder, a runner on it
// with a fixed clock, and the helpers the runner tests share: the day's run
// log read back, the stored dialogue state, ledger runs and work lists.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/clock.h"
#include "kernel/dialogue/state.h"
#include "kernel/llm/remote.h"
#include "kernel/llm/trace.h"
#include "kernel/run/internal/turn.h"
#include "kernel/run/runner.h"
#include "kernel/work/workspace.h"
#include "localfs/store.h"
#include "ops/record_step.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tevako::kernel::run {

// 2026-12-18T10:00:00Z in Unix nanoseconds.
inline constexpr int64_t kStartNanos = 1797588000000000000;

class RunnerTest : public tevako::testing::TempDirTest {
 protected:
  RunnerTest() : clock_(core::SysTime(std::chrono::nanoseconds(kStartNanos))) {
    site_ = (tmp_.path() / "site").string();
    std::filesystem::create_directories(site_);
    r_.Dir = site_;
    r_.clock = &clock_;
  }

  void SetUp() override {
    auto store = localfs::OpenDir(site_);
    ASSERT_THAT(store, tevako::testing::IsOk());
    ASSERT_THAT(store->Close(), tevako::testing::IsOk());
  }

  // The run-log entries (title, body) in order, read back from the day files.
  std::vector<std::pair<std::string, std::string>> runLog() const {
    std::vector<std::pair<std::string, std::string>> out;
    auto all = llm::ReadTrace(site_);
    EXPECT_THAT(all, tevako::testing::IsOk());
    if (!all.ok()) return out;
    for (const llm::ModelTrace& t : *all) out.emplace_back(t.Title, t.Body);
    return out;
  }
  std::vector<llm::ModelTrace> traces() const {
    auto all = llm::ReadTrace(site_);
    return all.ok() ? *all : std::vector<llm::ModelTrace>{};
  }

  // The dialogue state as stored in site.db.
  dialogue::State stored() const {
    dialogue::State s;
    EXPECT_THAT(dialogue::Load(site_, &s), tevako::testing::IsOk());
    return s;
  }

  // A work list of `n` open items under `workID`, saved as its 清单.md.
  static work::WorkList listOf(std::string_view workID, int n) {
    work::WorkList l;
    l.WorkID = std::string(workID);
    for (int i = 1; i <= n; ++i) {
      work::WorkItem it;
      it.ID = "t" + std::to_string(i);
      it.Who = "local";
      it.What = "改第 " + std::to_string(i) + " 页";
      l.Items.push_back(it);
    }
    return l;
  }
  void saveList(std::string_view workID, int n) {
    ASSERT_THAT(work::SaveScoped(site_, listOf(workID, n)), tevako::testing::IsOk());
  }

  // A ledger run with one step, left open.
  void openRun(std::string_view run, std::string_view session, std::string_view workID, std::string_view item) {
    ops::Step s;
    s.Kind = "local";
    s.Fn = "write";
    s.Resource = "网页/a.html";
    ASSERT_THAT(ops::RecordStep(site_, session, run, workID, item, s, {}, clock_), tevako::testing::IsOk());
  }

  static llm::Remote model(std::string base, std::string name) {
    llm::Remote m;
    m.BaseURL = std::move(base);
    m.Name = std::move(name);
    m.Token = "sk-test";
    return m;
  }

  core::FixedClock clock_;
  std::string site_;
  Runner r_;
};

}  // namespace tevako::kernel::run
