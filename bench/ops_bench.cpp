#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/clock.h"
#include "core/files.h"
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

// The row of `s` inserted plainly (its own transaction) under its run id
// with `runSuffix` appended.
core::Status insertRow(core::sqlite::Db& db, const ops::Step& s, std::string_view runSuffix,
                       const std::string& createdAt) {
  return db.run(
      "INSERT INTO steps(session_id, run_id, work_id, item_id, step, kind, fn, resource, "
      "action, archive_dir, blob_hash, written_rel, method, path, reversible, covered, "
      "uncovered, from_path, to_path, created_at) "
      "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?, ?)",
      s.SessionID, s.RunID + std::string(runSuffix), s.WorkID, s.ItemID, s.Step, s.Kind, s.Fn,
      s.Resource, s.Action, s.ArchiveDir, s.BlobHash, s.WrittenRel, s.Method, s.Path,
      s.Reversible, s.Uncovered, s.From, s.To, createdAt);
}

// Records the turn of kSteps modifications of `page` into `recorded`;
// false (with the benchmark skipped) on a failure.
bool recordTurn(benchmark::State& state, const fs::path& site, const std::string& run,
                const std::string& page, std::vector<ops::Step>& recorded) {
  recorded.reserve(kSteps);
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
      return false;
    }
    recorded.push_back(std::move(*r));
  }
  return true;
}

// One turn that modifies a 4 KiB page 1,000 times, each change recorded as a
// local step with its archive file, against the same durable work done
// plainly: for each step
// the same bytes written to a new file in a new folder, the file and both
// folders flushed, then one autocommit insert of the same row. The ratio
// ("ratio") is the recorder's cost over that; the goal is at most 1.3. The
// old comparison against plain inserts alone is printed as
// "ratio_plain_insert" (the same rows, each one plain INSERT, nothing else).
void BM_RecordStepAgainstDurableWork(benchmark::State& state) {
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
    auto t0 = std::chrono::steady_clock::now();
    if (!recordTurn(state, site, run, page, recorded)) return;
    double recordSeconds = secondsSince(t0);

    auto db = core::sqlite::Db::open(ops::internal::monthDBPath(site.string(), month));
    if (!db.ok()) {
      state.SkipWithError(db.error().message().c_str());
      return;
    }
    std::string createdAt = core::formatRFC3339Local(core::systemClock().now());
    auto insert = [&](const ops::Step& s, std::string_view runSuffix) {
      return insertRow(*db, s, runSuffix, createdAt);
    };
    const fs::path plainRoot = site / "plain";
    fs::create_directories(plainRoot);
    auto t1 = std::chrono::steady_clock::now();
    for (const ops::Step& s : recorded) {
      const fs::path dir = plainRoot / s.Step;
      core::Status done = core::makeDirs(dir);
      if (done.ok()) done = core::writeFileSynced(dir / "before.raw", page);
      if (done.ok()) done = core::syncDir(dir);
      if (done.ok()) done = core::syncDir(plainRoot);
      if (done.ok()) done = insert(s, "-durable");
      if (!done.ok()) {
        state.SkipWithError(done.error().message().c_str());
        return;
      }
    }
    double durableSeconds = secondsSince(t1);
    auto t2 = std::chrono::steady_clock::now();
    for (const ops::Step& s : recorded) {
      if (auto st = insert(s, "-plain"); !st.ok()) {
        state.SkipWithError(st.error().message().c_str());
        return;
      }
    }
    double insertSeconds = secondsSince(t2);
    (void)db->close();

    state.SetIterationTime(recordSeconds + durableSeconds);
    state.counters["record_per_s"] = kSteps / recordSeconds;
    state.counters["durable_per_s"] = kSteps / durableSeconds;
    state.counters["ratio"] = recordSeconds / durableSeconds;
    state.counters["ratio_plain_insert"] = recordSeconds / insertSeconds;
  }
}
BENCHMARK(BM_RecordStepAgainstDurableWork)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
