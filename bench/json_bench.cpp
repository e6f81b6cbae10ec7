#include <benchmark/benchmark.h>

#include "core/json.h"

namespace {

// Writing a typical record: what every stored row and page payload costs.
void BM_WriteRecord(benchmark::State& state) {
  tevako::core::json::OrderedJson j;
  j["id"] = "chat-1734400000000000000";
  j["text"] = "把首页的标题改成 <新品发布> & 更新导航";
  j["score"] = 0.875;
  j["items"] = {1, 2, 3, 4, 5};
  for (auto _ : state) benchmark::DoNotOptimize(tevako::core::json::write(j));
}
BENCHMARK(BM_WriteRecord);

}  // namespace
