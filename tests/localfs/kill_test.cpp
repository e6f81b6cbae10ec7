// A writer killed at any point of its run: the run is continued by another
// process and undone, and the site is as it was before the run.
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <random>

#include "core/files.h"
#include "localfs/store.h"
#include "ops/ids.h"
#include "ops/list_steps.h"
#include "ops/runs.h"
#include "support/kill_points.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tevako::localfs {
namespace {

namespace fs = std::filesystem;
using tevako::testing::IsOk;

constexpr int kOps = 24;

std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    const std::string top = rel.substr(0, rel.find('/'));
    if (top == "ops" || top == "logo" || top == "cache" || top.starts_with("site.db")) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    out[rel] = it->is_directory() ? "<dir>" : core::readFile(it->path()).valueOr("<unreadable>");
  }
  return out;
}

// The writer's work: op `i` of a fixed script over a few files, each
// change recorded in the ledger under `run`.
void operate(const Store& s, int i) {
  const std::string n = std::to_string(i);
  switch (i % 6) {
    case 0: (void)s.Write("网页/a.html", std::string(3000 + i * 200, 'a')); break;  // a blob
    case 1: (void)s.Write("./文档/new" + n + ".txt", "n" + n); break;
    case 2: (void)s.Remove("文档/keep.txt"); break;
    case 3: (void)s.Write("文档/keep.txt", "back " + n); break;
    case 4: (void)s.Rename("网页/b.html", "b" + n + ".html"); break;
    default: (void)s.Mkdir("文档/d" + n, "e"); break;
  }
}

// The writer, in a child process, runs the script under `run` and is killed
// just before its call number `killAt` that changes a file (or finishes
// when it makes fewer); `before` is the site once the child has opened it,
// before the script starts.
tevako::testing::KillRun killWriter(const fs::path& site, const std::string& run, int killAt,
                                    std::map<std::string, std::string>& before, bool tear = false) {
  std::optional<Store> s;
  return tevako::testing::runKilledAt(
      killAt,
      [&] {
        // The store's own folders and database exist before the snapshot.
        auto opened = OpenDir(site.string());
        if (!opened.ok()) ::_exit(2);
        s = std::move(*opened);
        s->RunID = run;
        s->SessionID = "chat-k";
      },
      [&] { before = snapshot(site); },
      [&] {
        for (int i = 0; i < kOps; ++i) operate(*s, i);
      },
      tear);
}

void makeSite(tevako::testing::TempDir& tmp, const std::string& name) {
  tmp.write(name + "/网页/a.html", "<p>a</p>");
  tmp.write(name + "/网页/b.html", "<p>b</p>");
  tmp.write(name + "/文档/keep.txt", "keep");
}

TEST(LocalfsKill, AKilledWriterLeavesARunThatUndoesCompletely) {
  tevako::testing::TempDir tmp;
  // How many calls that change files the whole script makes, so that the
  // seeded kill points fall across all of it.
  makeSite(tmp, "whole");
  std::map<std::string, std::string> before;
  const std::string wholeRun = ops::NewRunID();
  const auto whole = killWriter(tmp / "whole", wholeRun, std::numeric_limits<int>::max(), before);
  if (!whole.traced) GTEST_SKIP() << "this machine refuses to trace the writer, so no kill point can be placed";
  ASSERT_FALSE(whole.killed);
  ASSERT_GT(whole.calls, kOps);
  {
    auto s = OpenDir((tmp / "whole").string());
    ASSERT_THAT(s, IsOk());
    auto steps = ops::ListRunSteps((tmp / "whole").string(), wholeRun);
    ASSERT_THAT(steps, IsOk());
    std::vector<std::string> restored;
    ASSERT_THAT(s->UndoLocal(*steps, restored), IsOk());
    EXPECT_EQ(snapshot(tmp / "whole"), before);
    ASSERT_THAT(s->Close(), IsOk());
  }

  for (uint32_t seed = 1; seed <= 30; ++seed) {
    std::mt19937 rng(seed);
    const int killAt = static_cast<int>(rng() % whole.calls);
    // Every other kill lands inside a write, after half its bytes.
    const bool tear = seed % 2 == 0;
    SCOPED_TRACE("seed " + std::to_string(seed) + ": killed at change " + std::to_string(killAt) + " of " +
                 std::to_string(whole.calls) + (tear ? ", a write torn" : ""));
    const std::string name = "site" + std::to_string(seed);
    const fs::path site = tmp / name;
    makeSite(tmp, name);
    const std::string run = ops::NewRunID();
    // A later run may make a few changes fewer than the first, so a point
    // near the end may not be reached: the writer then finishes.
    const auto killed = killWriter(site, run, killAt, before, tear);
    ASSERT_TRUE(killed.traced);
    EXPECT_TRUE(killed.killed || killAt >= whole.calls - 10) << killed.calls << " changes made";

    auto s = OpenDir(site.string());
    ASSERT_THAT(s, IsOk());
    // The pointer may lag behind the last committed step; the ledger does not.
    auto steps = ops::ListRunSteps(site.string(), run);
    ASSERT_THAT(steps, IsOk());
    if (!steps->empty()) {
      EXPECT_EQ(ops::LastRun(site.string(), "chat-k", false).valueOr("?"), run);
    }
    // No temporary of the dead writer is left.
    for (const auto& [rel, bytes] : snapshot(site)) {
      EXPECT_FALSE(core::tempFileOwner(fs::path(rel).filename().string())) << rel;
    }

    // The same run goes on, then the whole of it is undone.
    s->RunID = run;
    s->SessionID = "chat-k";
    for (int i = seed % kOps; i < static_cast<int>(seed % kOps) + 6; ++i) operate(*s, i);
    steps = ops::ListRunSteps(site.string(), run);
    ASSERT_THAT(steps, IsOk());
    std::vector<std::string> restored;
    ASSERT_THAT(s->UndoLocal(*steps, restored), IsOk());
    EXPECT_EQ(snapshot(site), before);
    ASSERT_THAT(s->Close(), IsOk());
  }
}

}  // namespace
}  // namespace tevako::localfs
