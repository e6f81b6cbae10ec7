#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/json.h"

namespace {

namespace json = tevako::core::json;

// Writing a typical record: what every stored row and page payload costs.
void BM_WriteRecord(benchmark::State& state) {
  json::OrderedJson j;
  j["id"] = "chat-1734400000000000000";
  j["text"] = "把首页的标题改成 <新品发布> & 更新导航";
  j["score"] = 0.875;
  j["items"] = {1, 2, 3, 4, 5};
  for (auto _ : state) benchmark::DoNotOptimize(json::write(j));
}
BENCHMARK(BM_WriteRecord);

// A whole page's HTML sent as one string: the escaper's per-byte path over
// markup (many "<" ">" "&" and quotes) mixed with Chinese text.
void BM_WritePageText(benchmark::State& state) {
  std::string page;
  while (page.size() < 64 * 1024)
    page += "<div class=\"card\"><h2>新品发布 &amp; 优惠</h2>\n\t<p>欢迎光临本店，今日全场八折。</p></div>\n";
  json::Json j = {{"path", "网页/index.html"}, {"content", page}};
  for (auto _ : state) benchmark::DoNotOptimize(json::write(j));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_WritePageText);

// Shortest round-trip numbers in both layouts (plain and exponent).
void BM_FormatNumbers(benchmark::State& state) {
  const std::vector<double> numbers = {0.1, 123456789.0, 3.14159265358979, 1e-7, 1.5e300, -0.875, 1e21};
  for (auto _ : state) {
    for (double d : numbers) benchmark::DoNotOptimize(json::formatNumber(d));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * numbers.size()));
}
BENCHMARK(BM_FormatNumbers);

}  // namespace
