#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/files.h"
#include "localfs/store.h"
#include "temp_site.h"

namespace {

namespace fs = std::filesystem;
namespace core = tevako::core;
namespace localfs = tevako::localfs;

constexpr int kFolders = 50;
constexpr int kFilesPerFolder = 100;
constexpr int kRounds = 20;

double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A site of 5,000 files in 50 folders: pages and images under 网页 and
// 物料, every tenth page bound to a server page (a meta file beside it),
// and one locked folder, so the tree does the work a real site asks of it.
struct Site : tevako::bench::TempSite {
  bool make(std::string& err) {
    if (!makeFolder("tevako-localfs-bench", err)) return false;
    for (int f = 0; f < kFolders; ++f) {
      std::string folder = fmt::format("{}/f{:02}", f % 2 ? "物料" : "网页", f);
      for (int i = 0; i < kFilesPerFolder; ++i) {
        bool pageFile = i % 2 == 0;
        std::string name = fmt::format("{:03}.{}", i, pageFile ? "html" : "png");
        fs::path file = root / folder / name;
        if (auto st = core::makeDirs(file.parent_path()); !st.ok()) {
          err = st.error().message();
          return false;
        }
        if (auto st = core::writeFileAtomic(file, "<p>x</p>"); !st.ok()) {
          err = st.error().message();
          return false;
        }
        if (pageFile && i % 10 == 0) {
          std::string meta = fmt::format(R"({{"uuid":"u-{}-{}","title":"页面 {}","path":"/p{}"}})", f, i, i, i);
          if (auto st = core::writeFileAtomic(root / folder / ("." + name + ".page.json"), meta); !st.ok()) {
            err = st.error().message();
            return false;
          }
        }
      }
    }
    if (!open(err)) return false;
    if (auto st = store.SetLock("物料/f01", true); !st.ok()) {
      err = st.error().message();
      return false;
    }
    return true;
  }
};

size_t countNodes(const std::vector<localfs::Node>& nodes) {
  size_t n = nodes.size();
  for (const localfs::Node& c : nodes) n += countNodes(c.Children);
  return n;
}

// Tree over the site against a plain recursive listing of the same folder
// (names collected, nothing else). The ratio is the tree's cost over the
// listing's; the goal is at most 2.
void BM_TreeVsPlainListing(benchmark::State& state) {
  Site site;
  std::string err;
  if (!site.make(err)) {
    state.SkipWithError(err.c_str());
    return;
  }
  for (auto _ : state) {
    size_t nodes = 0, listed = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < kRounds; ++r) {
      auto tree = site.store.Tree();
      if (!tree.ok()) {
        state.SkipWithError(tree.error().message().c_str());
        return;
      }
      nodes = countNodes(*tree);
    }
    double treeSeconds = secondsSince(t0);

    auto t1 = std::chrono::steady_clock::now();
    for (int r = 0; r < kRounds; ++r) {
      std::vector<std::string> names;
      std::error_code ec;
      for (fs::recursive_directory_iterator it(site.root, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().string());
      }
      listed = names.size();
    }
    double listSeconds = secondsSince(t1);

    state.SetIterationTime(treeSeconds + listSeconds);
    state.counters["tree_ms"] = treeSeconds * 1000 / kRounds;
    state.counters["listing_ms"] = listSeconds * 1000 / kRounds;
    state.counters["ratio"] = treeSeconds / listSeconds;
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["entries"] = static_cast<double>(listed);
  }
}
BENCHMARK(BM_TreeVsPlainListing)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
