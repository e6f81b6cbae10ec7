// Reading a model's reply must stay linear in its length: the time per byte
// at 1 MiB is compared with the time per byte at 64 KiB for the argument
// parser, the recovery of calls written as text, the reasoning fold and the
// reception's echo test. The goal is a ratio of at most 2.
#include <chrono>
#include <functional>
#include <string>

#include <benchmark/benchmark.h>

#include "kernel/llm/text_calls.h"
#include "kernel/llm/tool_args.h"

namespace {

namespace llm = tevako::kernel::llm;

constexpr size_t kSmall = 64 * 1024;
constexpr size_t kLarge = 1024 * 1024;

// A page body as a model writes it into "content": markup, Chinese text,
// escaped quotes and line breaks.
std::string pageBody(size_t size) {
  std::string s;
  for (int i = 0; s.size() < size; ++i) {
    s += "<div class=\\\"card\\\" id=\\\"c" + std::to_string(i) + "\\\">\\n  <h2>新品发布 &amp; 优惠</h2>";
    s += "<p>欢迎光临本店，今日全场八折。{\\\"k\\\":[1,2]}</p>\\n</div>\\n";
  }
  return s;
}

// Argument JSON cut off by the output limit in the middle of the body, after
// a few members of other types: the parser fails and the salvage reads it.
std::string brokenArgs(size_t size) {
  return R"({"path":"网页/index.html","line":12,"opts":{"a":[1,{"b":"}"}]},"content":")" + pageBody(size);
}

// A reply with prose, function-tag calls, JSON blocks and broken blocks.
std::string replyWithCalls(size_t size) {
  std::string s = "好的，我来分几步完成。\n";
  for (int i = 0; s.size() < size; ++i) {
    std::string n = std::to_string(i);
    s += "第 " + n + " 步：先看看现有页面，再改标题。\n";
    s += "<function=writefile>\n<parameter=path>\n网页/p" + n + ".html\n</parameter>\n<parameter=content>\n";
    s += "<html><body><h1>标题 " + n + "</h1><p>正文内容，正文内容，正文内容。</p></body></html>\n</parameter>\n</function>\n";
    s += R"(<tool_call>{"name":"readfile","arguments":{"path":"网页/a)" + n + R"(.html","line":3}}</tool_call>)" "\n";
    s += R"(<tool_call>{"name":"broken","arguments":{"x":"unterminated </tool_call>)" "\n";
  }
  return s;
}

// A long reasoning block that ends in the call the reply should have made.
std::string reasoningWithCall(size_t size) {
  std::string s;
  while (s.size() < size) {
    s += "用户想要把首页的标题改成新品发布，我需要先读取首页，确认现有结构，然后再修改标题元素，"
         "注意不要破坏导航和页脚。<think>再想一想</think> {\"draft\": [1, 2, \"<x>\"]}\n";
  }
  s += R"(<tool_call>{"name":"readfile","arguments":"{\"path\":\"网页/index.html\"}"}</tool_call>)";
  return s;
}

// A reply that repeats a table row the user pasted, but not the pasted
// block itself (which ends differently): the echo test must not search the
// reply for the block once per repeated row.
std::string echoPrompt(size_t size) {
  std::string row;
  while (row.size() < size / 2) row += "<tr><td>价格</td><td>100</td></tr>\n";
  return "# 用户输入\n" + row + "合计";
}
std::string tableReply(size_t size) {
  std::string s;
  while (s.size() < size) s += "<tr><td>价格</td><td>100</td></tr>\n";
  return s;
}

double secondsPerByte(const std::string& input, int rounds, const std::function<void(const std::string&)>& fn) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) fn(input);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return s / (static_cast<double>(rounds) * static_cast<double>(input.size()));
}

// Runs `fn` over the small and the large input, equal bytes in total, and
// reports ns per byte at each size and their ratio.
void compareSizes(benchmark::State& state, const std::function<std::string(size_t)>& make,
                  const std::function<void(const std::string&)>& fn) {
  const std::string small = make(kSmall);
  const std::string large = make(kLarge);
  const int largeRounds = 4;
  const int smallRounds = static_cast<int>(largeRounds * large.size() / small.size());
  for (auto _ : state) {
    fn(small);  // warm up
    double perByteSmall = secondsPerByte(small, smallRounds, fn);
    double perByteLarge = secondsPerByte(large, largeRounds, fn);
    state.SetIterationTime(perByteSmall * small.size() * smallRounds + perByteLarge * large.size() * largeRounds);
    state.counters["ns_per_byte_64KiB"] = perByteSmall * 1e9;
    state.counters["ns_per_byte_1MiB"] = perByteLarge * 1e9;
    state.counters["ratio"] = perByteLarge / perByteSmall;
  }
}

void BM_ParseToolArgs(benchmark::State& state) {
  compareSizes(state, brokenArgs, [](const std::string& in) {
    auto args = llm::ParseToolArgs(in);
    benchmark::DoNotOptimize(args);
  });
}
BENCHMARK(BM_ParseToolArgs)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RecoverTextToolCalls(benchmark::State& state) {
  compareSizes(state, replyWithCalls, [](const std::string& in) {
    auto r = llm::RecoverTextToolCalls(in, {});
    benchmark::DoNotOptimize(r);
  });
}
BENCHMARK(BM_RecoverTextToolCalls)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FoldReasoning(benchmark::State& state) {
  compareSizes(state, reasoningWithCall, [](const std::string& in) {
    auto r = llm::FoldReasoning("", in, {});
    benchmark::DoNotOptimize(r);
  });
}
BENCHMARK(BM_FoldReasoning)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_EchoesUserBlock(benchmark::State& state) {
  compareSizes(state, tableReply, [](const std::string& in) {
    bool echo = llm::EchoesUserBlock(in, echoPrompt(in.size()));
    benchmark::DoNotOptimize(echo);
  });
}
BENCHMARK(BM_EchoesUserBlock)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
