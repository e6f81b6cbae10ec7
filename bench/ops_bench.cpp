#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/clock.h"
#include "core/sqlite.h"
#include "ops/internal/month_db.h"
#include "ops/ids.h"
#include "ops/record_step.h"

namespace {

namespace fs = std::filesystem;
namespace ops = tevako::ops;
namespace core = tevako::core;

constexpr int kSteps = 1000;

// The site folders of all repetitions, removed when the program ends. Not
// between repetitions: ext4 without a journal scans past inodes freed in the
// last half minute when it allocates new ones, so removing a thousand
// folders would slow down the next repetition's folder creation, which
// a real turn never sees.
struct Sites {
  std::vector<fs::path> paths;
  ~Sites() {
    std::error_code ec;
    for (const fs::path& p : paths) fs::remove_all(p, ec);
  }
};
Sites gSites;

fs::path makeSite() {
  std::string tmpl = (fs::temp_directory_path() / "tevako-ops-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return {};
  gSites.paths.push_back(tmpl);
  return tmpl;
}

double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One turn that modifies a 4 KiB page 1,000 times, each change recorded as a
// local step with its archive file, against the same 1,000 rows inserted
// into the same table one plain INSERT (own transaction) at a time. The
// ratio is the recorder's cost over the plain insert's; the goal is at most 3.
void BM_RecordStepVsPlainInsert(benchmark::State& state) {
  const std::string page(4096, 'p');
  for (auto _ : state) {
    fs::path site = makeSite();
    if (site.empty()) {
      state.SkipWithError("cannot make a temporary site folder");
      return;
    }
    std::string run = ops::NewRunID();
    std::string month = ops::MonthOfRun(run, core::systemClock().now());
    std::vector<ops::Step> recorded;
    recorded.reserve(kSteps);

    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kSteps; ++i) {
      ops::Step s;
      s.Kind = "local";
      s.Fn = "modify";
      s.Action = "modify";
      s.Resource = "网页/index.html";
      auto r = ops::RecordStep(site.string(), "chat-bench", run, "w-bench", "", s,
                               {{"before.raw", page}});
      if (!r.ok()) {
        state.SkipWithError(r.error().message().c_str());
        return;
      }
      recorded.push_back(std::move(*r));
    }
    double recordSeconds = secondsSince(t0);

    auto db = core::sqlite::Db::open(ops::internal::monthDBPath(site.string(), month));
    if (!db.ok()) {
      state.SkipWithError(db.error().message().c_str());
      return;
    }
    std::string createdAt = core::formatRFC3339Local(core::systemClock().now());
    auto t1 = std::chrono::steady_clock::now();
    for (const ops::Step& s : recorded) {
      auto st = db->run(
          "INSERT INTO steps(session_id, run_id, work_id, item_id, step, kind, fn, resource, "
          "action, archive_dir, blob_hash, written_rel, method, path, reversible, covered, "
          "uncovered, from_path, to_path, created_at) "
          "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?, ?)",
          s.SessionID, s.RunID + "-plain", s.WorkID, s.ItemID, s.Step, s.Kind, s.Fn, s.Resource,
          s.Action, s.ArchiveDir, s.BlobHash, s.WrittenRel, s.Method, s.Path, s.Reversible,
          s.Uncovered, s.From, s.To, createdAt);
      if (!st.ok()) {
        state.SkipWithError(st.error().message().c_str());
        return;
      }
    }
    double insertSeconds = secondsSince(t1);
    (void)db->close();

    state.SetIterationTime(recordSeconds + insertSeconds);
    state.counters["record_per_s"] = kSteps / recordSeconds;
    state.counters["insert_per_s"] = kSteps / insertSeconds;
    state.counters["ratio"] = recordSeconds / insertSeconds;
  }
}
BENCHMARK(BM_RecordStepVsPlainInsert)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
