// A writer killed at any point of its run: the run is continued by another
// process and undone, and the site is as it was before the run.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>

#include "core/files.h"
#include "localfs/store.h"
#include "ops/ids.h"
#include "ops/list_steps.h"
#include "ops/runs.h"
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

TEST(LocalfsKill, AKilledWriterLeavesARunThatUndoesCompletely) {
  tevako::testing::TempDir tmp;
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const fs::path site = tmp / ("site" + std::to_string(seed));
    tmp.write("site" + std::to_string(seed) + "/网页/a.html", "<p>a</p>");
    tmp.write("site" + std::to_string(seed) + "/网页/b.html", "<p>b</p>");
    tmp.write("site" + std::to_string(seed) + "/文档/keep.txt", "keep");
    const std::string run = ops::NewRunID();
    std::mt19937 rng(seed);
    const int killAt = static_cast<int>(rng() % kOps);
    const uint32_t spin = rng() % 200000;

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      auto s = OpenDir(site.string());
      if (!s.ok()) ::_exit(2);
      s->RunID = run;
      s->SessionID = "chat-k";
      // The store's own folders and database exist before the first
      // snapshot is taken.
      char b = 'r';
      if (::write(ready[1], &b, 1) != 1) ::_exit(3);
      for (int i = 0; i < kOps; ++i) {
        b = 'o';
        if (::write(ready[1], &b, 1) != 1) ::_exit(3);
        operate(*s, i);
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    char b = 0;
    ASSERT_EQ(::read(ready[0], &b, 1), 1);
    const auto before = snapshot(site);
    // The kill lands somewhere inside op `killAt`: after its start is
    // reported, a seeded amount of work later.
    for (int seen = 0; seen <= killAt && ::read(ready[0], &b, 1) == 1;) ++seen;
    for (volatile uint32_t i = 0; i < spin; ++i) {
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(ready[0]);

    auto s = OpenDir(site.string());
    ASSERT_THAT(s, IsOk());
    // The pointer may lag behind the last committed step; the ledger does not.
    auto steps = ops::ListRunSteps(site.string(), run);
    ASSERT_THAT(steps, IsOk());
    if (!steps->empty()) EXPECT_EQ(ops::LastRun(site.string(), "chat-k", false).valueOr("?"), run);
    // No temporary of the dead writer is left.
    for (const auto& [rel, bytes] : snapshot(site)) {
      EXPECT_FALSE(core::tempFileOwner(fs::path(rel).filename().string())) << rel;
    }

    // The same run goes on, then the whole of it is undone.
    s->RunID = run;
    s->SessionID = "chat-k";
    for (int i = killAt; i < killAt + 6; ++i) operate(*s, i);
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
