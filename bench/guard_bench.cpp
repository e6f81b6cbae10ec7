// Compaction and window fitting run on the whole history before every model
// call, so they must stay linear as a long turn grows: the time per message
// of compactHistory + fitToWindow over 4,000 messages is compared with that
// over 500. The goal is a ratio of at most 2.
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "agentfw/message.h"
#include "core/json.h"
#include "kernel/guard/compact.h"
#include "kernel/guard/fit.h"

namespace {

namespace guard = tevako::kernel::guard;
using tevako::agentfw::Message;
using Json = tevako::core::json::OrderedJson;

// A body of `bytes` bytes: markup and Chinese text, as pages are.
std::string body(size_t bytes) {
  std::string s;
  while (s.size() < bytes) s += "<p class=\"x\">新品发布，全场八折。</p>\n";
  s.resize(bytes);
  return s;
}

// Sizes between 2 and 20 KiB, spread by a fixed sequence.
size_t sizeOf(int i) { return 2048 + static_cast<size_t>(i) * 7919 % (18 * 1024); }

Message call(const std::string& id, const std::string& name, const Json& args) {
  return tevako::agentfw::assistantMessage("", {tevako::agentfw::ToolCall{id, "function", name,
                                                                          tevako::core::json::write(args), {}}});
}

// A system text, a task, then rounds of one call and its result: reads of
// pages and nodes, whole rewrites, small edits and reads again.
std::vector<Message> history(int messages) {
  std::vector<Message> h = {tevako::agentfw::systemMessage(body(6000)),
                            tevako::agentfw::userMessage("把所有页面的标题改成新品发布")};
  for (int i = 0; static_cast<int>(h.size()) < messages; ++i) {
    std::string id = "c" + std::to_string(i);
    std::string page = "网页/p" + std::to_string(i % 40) + ".html";
    switch (i % 5) {
      case 0:
        h.push_back(call(id, "readfile", {{"path", page}}));
        h.push_back(tevako::agentfw::toolMessage(body(sizeOf(i)), id, "readfile"));
        break;
      case 1:
        h.push_back(call(id, "readnode", {{"path", page}, {"id", "3"}}));
        h.push_back(tevako::agentfw::toolMessage(body(sizeOf(i)), id, "readnode"));
        break;
      case 2:
        h.push_back(call(id, "writefile", {{"path", page}, {"content", body(sizeOf(i))}}));
        h.push_back(tevako::agentfw::toolMessage("已写入 " + page, id, "writefile"));
        break;
      case 3:
        h.push_back(call(id, "replacetext", {{"path", page}, {"old", "旧"}, {"new", "新"}}));
        h.push_back(tevako::agentfw::toolMessage("已替换 1 处", id, "replacetext"));
        break;
      default:
        h.push_back(call(id, "replacenode", {{"path", page}, {"id", "3"}, {"html", body(sizeOf(i))}}));
        h.push_back(tevako::agentfw::toolMessage("已替换节点", id, "replacenode"));
        break;
    }
  }
  h.resize(static_cast<size_t>(messages));
  return h;
}

double secondsPerMessage(const std::vector<Message>& h, int rounds, const tevako::kernel::llm::Remote& remote) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    guard::Fitted f = guard::fitToWindow(guard::compactHistory(h), {}, remote);
    benchmark::DoNotOptimize(f);
  }
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return s / (static_cast<double>(rounds) * static_cast<double>(h.size()));
}

void BM_CompactAndFit(benchmark::State& state) {
  tevako::kernel::llm::Remote remote;
  remote.MaxContext = 65536;
  const std::vector<Message> small = history(500);
  const std::vector<Message> large = history(4000);
  const int largeRounds = 2;
  const int smallRounds = largeRounds * 8;
  for (auto _ : state) {
    secondsPerMessage(small, 1, remote);  // warm up
    double perSmall = secondsPerMessage(small, smallRounds, remote);
    double perLarge = secondsPerMessage(large, largeRounds, remote);
    state.SetIterationTime(perSmall * 500 * smallRounds + perLarge * 4000 * largeRounds);
    state.counters["us_per_message_500"] = perSmall * 1e6;
    state.counters["us_per_message_4000"] = perLarge * 1e6;
    state.counters["ratio"] = perLarge / perSmall;
  }
}
BENCHMARK(BM_CompactAndFit)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
