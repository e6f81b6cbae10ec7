#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/context.h"
#include "core/process.h"
#include "kernel/tool/files/search.h"
#include "temp_site.h"

namespace {

namespace fs = std::filesystem;
namespace core = tevako::core;
namespace files = tevako::kernel::tool::files;

constexpr int kFiles = 48;          // within the tool's 300 files
constexpr size_t kFileBytes = 1 << 20;  // 48 MiB in all, each far below 32 MiB
constexpr int kRounds = 10;
constexpr std::string_view kNeedle = "罕见的字面量QX7";

double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A site of 48 text files of 1 MiB of page-like lines in a few folders;
// the literal is in three of them, once each, so both searches read every
// byte and the tool stays below its hit limit.
struct Site : tevako::bench::TempSite {
  bool make(std::string& err) {
    if (!makeFolder("tevako-grep-bench", err)) return false;
    std::string line;
    for (int i = 0; line.size() < kFileBytes; ++i) {
      line += fmt::format("<p class=\"row-{}\">第 {} 行的正文 lorem ipsum dolor sit amet {}</p>\n", i % 7, i, i * 31);
    }
    line.resize(kFileBytes);
    line.back() = '\n';
    for (int f = 0; f < kFiles; ++f) {
      fs::path file = root / "网页" / fmt::format("d{}", f % 4) / fmt::format("{:02}.html", f);
      fs::create_directories(file.parent_path());
      std::ofstream out(file, std::ios::binary);
      std::string body = line;
      if (f % 16 == 5) body.replace(body.size() / 2, kNeedle.size(), kNeedle);
      out << body;
      if (!out) {
        err = "cannot write the site";
        return false;
      }
    }
    return open(err);
  }
};

// The grep tool over the pages folder against `grep -rF` of the same literal
// over the same folder. The ratio is the tool's time over grep's; the goal
// is at most 1.2.
void BM_GrepToolVsGrep(benchmark::State& state) {
  Site site;
  std::string err;
  if (!site.make(err)) {
    state.SkipWithError(err.c_str());
    return;
  }
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < kRounds; ++r) {
      auto reply = files::grepLocal(kNeedle, "网页", "", site.store);
      if (!reply.ok() || !reply->starts_with("命中 3 处")) {
        state.SkipWithError(reply.ok() ? reply->c_str() : reply.error().message().c_str());
        return;
      }
    }
    double toolSeconds = secondsSince(t0);

    auto t1 = std::chrono::steady_clock::now();
    for (int r = 0; r < kRounds; ++r) {
      core::ProcessOptions opts;
      opts.argv = {"grep", "-rF", std::string(kNeedle), (site.root / "网页").string()};
      auto run = core::runProcess(core::Context::background(), opts);
      if (!run.ok() || run->exitCode != 0) {
        state.SkipWithError("grep failed");
        return;
      }
    }
    double grepSeconds = secondsSince(t1);
    state.SetIterationTime(toolSeconds + grepSeconds);
    state.counters["tool_ms"] = toolSeconds * 1000 / kRounds;
    state.counters["grep_ms"] = grepSeconds * 1000 / kRounds;
    state.counters["ratio"] = toolSeconds / grepSeconds;
  }
}
BENCHMARK(BM_GrepToolVsGrep)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
