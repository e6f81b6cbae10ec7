// The page index at opening: SyncPageIndex over 1,000 pages of about 20 KiB.
//
// (a) The first run, which extracts every page, against a plain loop that
//     only parses the same files with gumbo. Goal: a ratio of at most 1.5.
// (b) A second run with nothing changed, against a plain loop that reads
//     and SHA-256-hashes the same files. Goal: a ratio of at most 1.5.

#include <gumbo.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/encoding.h"
#include "core/files.h"
#include "core/sqlite.h"
#include "localfs/store.h"
#include "temp_site.h"

namespace {

namespace fs = std::filesystem;
namespace core = tevako::core;
namespace localfs = tevako::localfs;

// Site::make spreads these over folders of 100 pages, so 1,000 gives ten folders, g00 to g09.
constexpr int kPages = 1000;

// A steady clock never jumps when the wall time is adjusted. The result keeps its fraction: 250 ms
// comes back as 0.25.
double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A page of about 20 KiB as the site's pages look: a head with styles, the
// navigation, content sections with text, links and images, a footer.
std::string makePage(int n) {
  // This text goes through fmt, so the literal CSS braces are doubled. The page number varies the
  // colours: page 999 gets #ff03e7 (999 as four hex digits), 231 in rgb() and 279 in hsl().
  std::string p = fmt::format(R"(<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>产品页面 {0}</title>
<style>
:root {{ --brand: #1a73e8; --accent: #ff{1:04x}; --text-main: #333333; }}
body {{ font-family: "Microsoft YaHei", Arial, sans-serif; color: var(--text-main); margin: 0; }}
.hero {{ background: rgb(20, 40, {2}); color: #ffffff; padding: 80px 0; }}
.features .card {{ border: 1px solid hsl({3}, 60%, 80%); border-radius: 8px; }}
h1, h2 {{ font-family: 'Noto Serif SC', serif; color: var(--brand); }}
</style></head><body>
<header class="site-header"><nav><a href="index.html">首页</a><a href="关于我们.html">关于我们</a>
<a href="产品中心.html">产品中心</a><a href="联系我们.html">联系我们</a></nav></header>
<section class="hero"><h1>让每一次合作都值得信赖 {0}</h1><p>我们专注于为客户提供高品质的产品与服务。</p>
<a class="btn" href="contact.html">立即咨询</a></section>
)",
                              n, n % 0x10000, n % 256, n % 360);
  int block = 0;
  // The size is in bytes and is tested before each block, so the last block may pass 19 KiB; the
  // tail below brings the page to about 20 KiB.
  while (p.size() < 19 * 1024) {
    p += fmt::format(R"(<section class="features" id="f{0}"><h2>产品特点 {0}</h2><div class="card">
<img src="../物料/图片/product-{1}-{0}.png" alt="产品图片">
<p>我们的产品经过严格的质量检测，性能稳定可靠，价格合理。多年来服务了众多行业客户，积累了丰富的经验。
欢迎您随时与我们联系，了解更多详情。<a href="product-{1}-{0}.html">查看详情</a></p>
<p style="color: #5f6368">适用场景：工业制造、商业零售、教育培训、医疗健康等领域。</p></div></section>
)",
                     block, n);
    ++block;
  }
  // Appended without fmt, so the braces of the script stay single here.
  p += R"(<section class="contact"><h2>联系我们</h2><p>电话：400-000-0000</p></section>
<footer><p>版权所有 © 示例公司</p><a href="privacy.html">隐私政策</a></footer>
<script>document.querySelectorAll('.btn').forEach(function (b) { b.dataset.ready = '1'; });</script>
</body></html>
)";
  return p;
}

// A temporary site plus the paths of its pages, which the plain loops read back so that both sides
// work on the same files.
struct Site : tevako::bench::TempSite {
  std::vector<fs::path> files;

  bool make(std::string& err) {
    // The folder has to exist before the store opens on it, and a failure of the first call skips
    // the second.
    if (!makeFolder("tevako-page-index-bench", err) || !open(err)) return false;
    for (int i = 0; i < kPages; ++i) {
      // Page 257, for example, becomes g02/page-0257.html.
      fs::path file = root / "网页" / fmt::format("g{:02}", i / 100) / fmt::format("page-{:04}.html", i);
      if (auto st = core::makeDirs(file.parent_path()); !st.ok()) {
        err = st.error().message();
        return false;
      }
      if (auto st = core::writeFileAtomic(file, makePage(i)); !st.ok()) {
        err = st.error().message();
        return false;
      }
      files.push_back(file);
    }
    return true;
  }

  // Empties the index, as on a site opened for the first time.
  bool clearIndex(std::string& err) {
    // A connection of its own, apart from the store's. The page_index table must already exist, so
    // call this after make has succeeded; the DELETE removes the rows and keeps the table.
    auto db = core::sqlite::Db::open(root / "site.db");
    if (!db.ok()) {
      err = db.error().message();
      return false;
    }
    auto st = db->exec("DELETE FROM page_index");
    if (!st.ok()) err = st.error().message();
    return st.ok();
  }
};

void BM_SyncFirstRunVsGumboParse(benchmark::State& state) {
  Site site;
  std::string err;
  if (!site.make(err)) {
    state.SkipWithError(err.c_str());
    return;
  }
  for (auto _ : state) {
    // Cleared before the clock starts. Rows left by an earlier sync would turn this into the
    // unchanged case that the second benchmark measures.
    if (!site.clearIndex(err)) {
      state.SkipWithError(err.c_str());
      return;
    }
    auto t0 = std::chrono::steady_clock::now();
    (void)site.store.SyncPageIndex();
    double syncSeconds = secondsSince(t0);

    auto t1 = std::chrono::steady_clock::now();
    size_t nodes = 0;
    for (const fs::path& f : site.files) {
      // Reading is timed along with parsing. An unreadable file counts as empty text, for which
      // gumbo still builds an html root. The parse tree points into this string, so the string
      // must outlive it.
      std::string html = core::readFile(f).valueOr("");
      GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
      nodes += out->root->v.element.children.length;
      gumbo_destroy_output(&kGumboDefaultOptions, out);
    }
    double parseSeconds = secondsSince(t1);
    benchmark::DoNotOptimize(nodes);

    // Manual timing reports just this sum, which leaves out building the site and clearing the
    // index. The ratio counter is the figure to hold against the goal: 3 s against 2 s gives 1.5.
    state.SetIterationTime(syncSeconds + parseSeconds);
    state.counters["sync_ms"] = syncSeconds * 1000;
    state.counters["gumbo_ms"] = parseSeconds * 1000;
    state.counters["ratio"] = syncSeconds / parseSeconds;
  }
}
// One iteration per repetition, and each repetition calls the function again, so it builds a fresh
// site.
BENCHMARK(BM_SyncFirstRunVsGumboParse)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The index is filled once before the loop and not cleared, so the timed sync finds every page as
// it was.
void BM_SyncUnchangedVsReadAndHash(benchmark::State& state) {
  Site site;
  std::string err;
  if (!site.make(err)) {
    state.SkipWithError(err.c_str());
    return;
  }
  (void)site.store.SyncPageIndex();
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    (void)site.store.SyncPageIndex();
    double syncSeconds = secondsSince(t0);

    auto t1 = std::chrono::steady_clock::now();
    size_t digits = 0;
    // Adding up the digest lengths gives the loop a result that DoNotOptimize can keep alive, so
    // the hashing is not dropped.
    for (const fs::path& f : site.files) digits += core::sha256Hex(core::readFile(f).valueOr("")).size();
    double hashSeconds = secondsSince(t1);
    benchmark::DoNotOptimize(digits);

    state.SetIterationTime(syncSeconds + hashSeconds);
    state.counters["sync_ms"] = syncSeconds * 1000;
    state.counters["read_hash_ms"] = hashSeconds * 1000;
    state.counters["ratio"] = syncSeconds / hashSeconds;
  }
}
BENCHMARK(BM_SyncUnchangedVsReadAndHash)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
