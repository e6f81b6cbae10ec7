// The kernel's own time per model round: one chat turn (the reception agent
// hands the task to the local executor, which reads a page and answers,
// then the reception agent replies) prepared, executed and committed on a
// 400-page site, every model answering at once from a script in process.
// What is measured is everything but the models: the stages, the agent
// tree, the guarded models and tools, the site store and the run log.
// Goal: at most 5 ms per model round.
#include <chrono>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/files.h"
#include "kernel/agent/init.h"
#include "kernel/llm/remote.h"
#include "kernel/run/internal/pipeline.h"
#include "kernel/run/runner.h"
#include "temp_site.h"

namespace {

namespace fs = std::filesystem;
namespace core = tevako::core;
namespace kernel = tevako::kernel;
namespace run = tevako::kernel::run;
namespace llm = tevako::kernel::llm;

constexpr int kPages = 400;

// A page of a few KiB: head, navigation, sections of text and a footer.
std::string makePage(int i) {
  std::string p = fmt::format(
      "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>页面 {}</title>"
      "<link rel=\"stylesheet\" href=\"/static/site.css\"></head><body>\n"
      "<nav><a href=\"/\">首页</a><a href=\"/about.html\">关于</a><a href=\"/contact.html\">联系</a></nav>\n",
      i);
  for (int s = 0; s < 8; ++s) {
    p += fmt::format("<section id=\"s{}\"><h2>第 {} 节</h2><p>新品发布，全场八折。欢迎选购第 {} 页的商品。</p></section>\n",
                     s, s + 1, i);
  }
  p += "<footer>电话：400-000-0000</footer></body></html>\n";
  return p;
}

llm::Completion say(std::string text) {
  llm::Completion c;
  c.Text = std::move(text);
  return c;
}
llm::Completion call(std::string id, std::string name, std::map<std::string, std::string> args) {
  llm::Completion c;
  c.Calls = {llm::ToolCall{std::move(id), std::move(name), std::move(args)}};
  return c;
}

struct Site : tevako::bench::TempSite {
  bool make(std::string& err) {
    if (!makeFolder("tevako-run-bench", err) || !open(err)) return false;
    for (int i = 0; i < kPages; ++i) {
      fs::path file = root / "网页" / fmt::format("page-{:04}.html", i);
      if (auto st = core::makeDirs(file.parent_path()); !st.ok()) {
        err = st.error().message();
        return false;
      }
      if (auto st = core::writeFileAtomic(file, makePage(i)); !st.ok()) {
        err = st.error().message();
        return false;
      }
    }
    (void)store.SyncPageIndex();
    return true;
  }
};

void BM_TurnPerModelRound(benchmark::State& state) {
  kernel::agent::Init();
  Site site;
  std::string err;
  if (!site.make(err)) {
    state.SkipWithError(err.c_str());
    return;
  }

  run::Runner r;
  r.Dir = site.root.string();
  run::Hooks hooks;
  hooks.PickChat = [](std::string_view agent) {
    llm::Remote m;
    m.BaseURL = "https://api.openai.com/v1";
    m.Name = std::string(agent);
    m.Token = "sk-bench";
    return m;
  };
  r.Bind(std::move(hooks));

  std::map<std::string, std::deque<llm::Completion>> script;
  int rounds = 0;
  r.complete = [&](const core::Context&, const llm::Remote& remote, const std::vector<tevako::agentfw::Message>&,
                   const std::vector<llm::ToolSpec>&, bool) -> core::Result<llm::Completion> {
    ++rounds;
    auto& queue = script[remote.Name];
    if (queue.empty()) return say("好的。");
    llm::Completion next = queue.front();
    queue.pop_front();
    return next;
  };

  int turns = 0;
  double seconds = 0;
  for (auto _ : state) {
    const int page = turns % kPages;
    const std::string path = fmt::format("网页/page-{:04}.html", page);
    script.clear();
    script["接待"] = {call("c1", "local", {{"request", "看一下 " + path + " 的标题"}}),
                      say(fmt::format("{} 的标题是“页面 {}”。", path, page))};
    script["本地执行"] = {call("c2", "readfile", {{"path", path}}), say(fmt::format("标题是“页面 {}”。", page))};
    const std::string user = fmt::format("看一下 {} 的标题是什么（第 {} 次）", path, turns);

    const core::Context ctx = core::Context::background();
    auto t0 = std::chrono::steady_clock::now();
    auto prep = run::internal::prepareTurn(r, ctx, user);
    if (!prep.ok()) {
      state.SkipWithError(prep.error().message().c_str());
      return;
    }
    run::internal::Executed ex = run::internal::executeTurn(r, ctx, *prep);
    if (ex.error || !ex.result) {
      state.SkipWithError(ex.error ? ex.error->message().c_str() : "no result");
      return;
    }
    run::AgentReply reply = run::internal::commitTurn(r, user, *ex.result, *prep);
    (void)r.SaveRound();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(reply);
    ++turns;
  }
  state.counters["rounds_per_turn"] = turns > 0 ? static_cast<double>(rounds) / turns : 0;
  state.counters["ms_per_round"] = rounds > 0 ? seconds * 1000 / rounds : 0;
  state.counters["ms_per_turn"] = turns > 0 ? seconds * 1000 / turns : 0;
}
BENCHMARK(BM_TurnPerModelRound)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
