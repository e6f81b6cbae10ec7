// The page model on a large page: Parse with numbering, then one
// ReplaceInSource of a section in the middle, on a generated page of about
// 1 MiB, against a bare gumbo parse of the same page. Goal: a ratio of at
// most 1.5.
//
// A splice parses the page again twice to prove that the spliced text is
// the changed document (the splice and the re-rendered tree, each parsed
// and rendered), so the page model's edit costs several parses by design.

#include <gumbo.h>

#include <chrono>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "htmldom/document.h"
#include "htmldom/splice.h"

namespace {

namespace htmldom = tevako::htmldom;

double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string makePage(size_t size) {
  std::string p = R"(<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>产品中心</title>
<style>
:root { --brand: #1a73e8; } body { font-family: "Microsoft YaHei", Arial, sans-serif; margin: 0; }
.hero { background: #123456; color: #ffffff; padding: 80px 0; } .card { border: 1px solid #ddd; }
</style></head><body>
<header class="site-header"><nav><a href="index.html">首页</a><a href="about.html">关于我们</a></nav></header>
)";
  int block = 0;
  while (p.size() < size) {
    p += fmt::format(R"(<section class="features" id="f{0}"><h2>产品特点 {0}</h2><div class="card">
<img src="../物料/图片/product-{0}.png" alt="产品图片">
<p>我们的产品经过严格的质量检测，性能稳定可靠，价格合理 &amp; 服务周到。<a href="product-{0}.html">查看详情</a></p>
<table><tr><td>型号</td><td>P-{0}</td></tr><tr><td>库存</td><td>{1}</td></tr></table>
<!-- 区块 {0} --><p style="color: #5f6368">适用场景：工业制造、商业零售、教育培训。<br>欢迎咨询。</p></div></section>
)",
                     block, block * 7 % 1000);
    ++block;
  }
  p += R"(<footer><p>版权所有 © 示例公司</p></footer>
<script>document.querySelectorAll('.card').forEach(function (c) { if (c && 1 < 2) c.dataset.ready = '1'; });</script>
</body></html>
)";
  return p;
}

void BM_EditVsGumboParse(benchmark::State& state) {
  const std::string page = makePage(1 << 20);
  // A section in the middle of the page.
  std::string number;
  {
    auto doc = htmldom::Parse(page);
    if (!doc.ok()) {
      state.SkipWithError(doc.error().message().c_str());
      return;
    }
    const auto hits = doc->Query("section");
    number = hits[hits.size() / 2].ID;
  }
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto doc = htmldom::Parse(page);
    auto edit = htmldom::ReplaceInSource(page, number, "<section class=\"features\"><h2>新的特点</h2></section>");
    const double editSeconds = secondsSince(t0);
    if (!doc.ok() || !edit.ok() || !edit->spliced) {
      state.SkipWithError("the edit did not splice");
      return;
    }
    benchmark::DoNotOptimize(doc->list().size());

    auto t1 = std::chrono::steady_clock::now();
    GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size());
    benchmark::DoNotOptimize(out->root->v.element.children.length);
    gumbo_destroy_output(&kGumboDefaultOptions, out);
    const double parseSeconds = secondsSince(t1);

    state.SetIterationTime(editSeconds + parseSeconds);
    state.counters["edit_ms"] = editSeconds * 1000;
    state.counters["gumbo_ms"] = parseSeconds * 1000;
    state.counters["ratio"] = editSeconds / parseSeconds;
  }
}
BENCHMARK(BM_EditVsGumboParse)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
