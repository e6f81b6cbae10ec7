// One datapipe call (read, where, distinct, select, write; no sort) must cost
// in proportion to the rows of its table: the call is timed over generated
// CSV and JSON tables of 10k, 50k and 100k rows, the time per row printed at
// each size, and the ratio of the 100k per-row time to the 10k per-row time
// printed as `ratio` (about 1 when the work is linear; the goal is at most
// 1.5). The same call with a sort is timed for the record.
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "kernel/tool/data/datapipe.h"
#include "temp_site.h"

namespace {

namespace data = tevako::kernel::tool::data;
namespace tool = tevako::kernel::tool;

double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string makeCSV(int rows) {
  std::string out = "sku,名称,分类,价格,库存,备注\n";
  for (int i = 0; i < rows; ++i) {
    out += fmt::format("S{:06},商品{},{},{}.{:02},{},备注 {}\n", i % (rows - rows / 10), i, i % 7 == 0 ? "灯" : "家具",
                       (i * 37) % 1000, i % 100, (i * 13) % 500, i);
  }
  return out;
}

std::string makeJSON(int rows) {
  std::string out = "{\"code\":0,\"data\":{\"total\":" + std::to_string(rows) + ",\"list\":[";
  for (int i = 0; i < rows; ++i) {
    out += fmt::format(R"({}{{"sku":"S{:06}","名称":"商品{}","分类":"{}","价格":{}.{:02},"库存":{},"属性":{{"色":"白","重":{}}}}})",
                       i ? "," : "", i % (rows - rows / 10), i, i % 7 == 0 ? "灯" : "家具", (i * 37) % 1000, i % 100,
                       (i * 13) % 500, i % 9);
  }
  return out + "]}}";
}

struct Site : tevako::bench::TempSite {
  tool::Env env;
  bool ready = false;
  std::string err;
  Site() {
    if (!makeFolder("datapipe-bench", err) || !open(err)) return;
    env.Dir = root.string();
    for (int n : {10000, 50000, 100000}) {
      if (!store.Write(fmt::format("草稿/t{}.csv", n), makeCSV(n)).ok() ||
          !store.Write(fmt::format("草稿/t{}.json", n), makeJSON(n)).ok()) {
        err = "cannot write the tables";
        return;
      }
    }
    ready = true;
  }
};

Site& site() {
  static Site s;
  return s;
}

// Seconds of one call, the best of three.
double timeCall(const std::string& src, const std::string& sort) {
  Site& s = site();
  std::vector<std::string> args(data::kPipeArgs);
  args[0] = src;
  args[1] = "sku,名称,价格";
  args[2] = "分类!=灯";
  args[4] = sort;
  args[6] = "工件/out.csv";
  args[13] = "sku";
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = data::dataPipe(&s.env, s.store, args);
    double t = secondsSince(t0);
    if (!r.ok()) return -1;
    best = std::min(best, t);
  }
  return best;
}

void runSizes(benchmark::State& state, const char* ext) {
  Site& s = site();
  if (!s.ready) {
    state.SkipWithError(s.err.c_str());
    return;
  }
  for (auto _ : state) {
    double total = 0;
    double perRow10 = 0;
    double perRow100 = 0;
    for (int n : {10000, 50000, 100000}) {
      double t = timeCall(fmt::format("草稿/t{}.{}", n, ext), "");
      if (t < 0) {
        state.SkipWithError("the call failed");
        return;
      }
      total += t;
      double perRow = t / n * 1e9;
      state.counters[fmt::format("ns_per_row_{}k", n / 1000)] = perRow;
      if (n == 10000) perRow10 = perRow;
      if (n == 100000) perRow100 = perRow;
    }
    double sorted = timeCall(fmt::format("草稿/t100000.{}", ext), "价格 desc");
    state.counters["sorted_100k_ms"] = sorted * 1e3;
    state.counters["ratio"] = perRow100 / perRow10;
    state.SetIterationTime(total);
  }
}

void BM_DataPipeCSV(benchmark::State& state) { runSizes(state, "csv"); }
void BM_DataPipeJSON(benchmark::State& state) { runSizes(state, "json"); }

BENCHMARK(BM_DataPipeCSV)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataPipeJSON)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
