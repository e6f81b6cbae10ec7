// Memory recall must cost little more than the cosines it computes: a recall
// over a full memory (200 facts and 100 experiences, 1,024-dimension vectors
// already stored, an embedding model that answers at once) is compared with
// a plain loop computing the same cosines over the same vectors held in
// memory. The goal is a ratio of at most 5. Remembering into a full table
// must embed only the new fact, never rows whose vectors are current.
// Reading long texts (a pasted document, a model's runaway reply) must cost
// in proportion to their length: each text test is timed at a length and at
// eight times it, and the growth per character is printed (about 1 when the
// work is linear, about 8 when it is quadratic; the goal is at most 2).
// The paths a user cites are checked against the site through one open of
// it: carrying 200 cited image paths on a site of 400 pages is compared
// with a plain loop locating the same paths on an open store (the goal is
// a ratio of at most 2; an open per path refreshes the page index each
// time).
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/files.h"
#include "kernel/dialogue/dispatch.h"
#include "kernel/dialogue/reply.h"
#include "kernel/text/intent.h"
#include "kernel/memory/memory.h"
#include "localfs/paths.h"
#include "localfs/store.h"
#include "temp_site.h"

namespace {

namespace core = tevako::core;
namespace dialogue = tevako::kernel::dialogue;
namespace memory = tevako::kernel::memory;
namespace text = tevako::kernel::text;
namespace localfs = tevako::localfs;

constexpr size_t kDims = 1024;
constexpr int kFacts = 200;
constexpr int kExperiences = 100;
constexpr int kRounds = 200;

// A pseudo-random vector per text, made at once; counts the texts it is
// asked for.
class InstantEmbedder : public memory::Embedder {
 public:
  core::Result<std::vector<text::Vector>> Embed(const core::Context&, const std::vector<std::string>& texts,
                                                 bool) override {
    std::vector<text::Vector> out;
    for (const std::string& t : texts) out.push_back(vectorOf(t));
    embedded += static_cast<int64_t>(texts.size());
    return out;
  }
  std::string Name() const override { return "bge-bench"; }

  static text::Vector vectorOf(std::string_view text) {
    uint64_t x = std::hash<std::string_view>{}(text) | 1;
    text::Vector v(kDims);
    for (float& f : v) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      f = static_cast<float>(static_cast<int64_t>(x % 2001) - 1000) / 1000.0f;
    }
    return v;
  }

  int64_t embedded = 0;
};

double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A site whose memory is full, every row with a current vector.
struct Site : tevako::bench::TempSite {
  InstantEmbedder embedder;
  std::vector<text::Vector> rowVectors;

  bool make(std::string& err) {
    if (!makeFolder("tevako-convo-bench", err) || !open(err)) return false;
    for (int i = 0; i < kFacts + kExperiences; ++i) {
      localfs::MemoryRow r;
      bool fact = i < kFacts;
      r.Kind = fact ? "fact" : "experience";
      r.Text = fmt::format("第 {} 条：首页标题用红色，页脚写上备案号和联系电话", i);
      if (!fact) {
        memory::Experience e;
        e.Trigger = fmt::format("把第 {} 个页面的标题改成蓝色", i);
        e.Caps = {"page-edit"};
        e.Steps = {{"page-edit", "本地执行", "readfile", fmt::format("草稿/p{}.html", i)},
                   {"page-edit", "本地执行", "writefile", fmt::format("草稿/p{}.html，标题=蓝色", i)}};
        e.Conclusion = "ok";
        r.Trigger = e.Trigger;
        r.Steps = memory::encodeSteps(e);
        r.Basis = memory::encodeBasis({fmt::format("草稿/p{}.html", i)});
      }
      text::Vector v = InstantEmbedder::vectorOf(r.Text + std::to_string(i));
      r.Vector = text::encodeVector(v);
      r.VecModel = "bge-bench|doc2";
      r.CreatedAt = "2025-01-01T00:00:00Z";
      rowVectors.push_back(std::move(v));
      if (auto id = store.AddMemory(r); !id.ok()) {
        err = id.error().message();
        return false;
      }
    }
    return true;
  }

  memory::Memory memory() {
    memory::Memory m;
    m.Dir = root.string();
    m.Embed = &embedder;
    return m;
  }
};

// Makes the site, or marks the benchmark skipped with the reason.
bool ready(Site& site, benchmark::State& state) {
  std::string err;
  if (site.make(err)) return true;
  state.SkipWithError(err.c_str());
  return false;
}

void BM_RecallAgainstPlainCosines(benchmark::State& state) {
  Site site;
  if (!ready(site, state)) return;
  const core::Context ctx = core::Context::background();
  memory::Memory m = site.memory();
  const std::string query = "首页标题改成什么颜色";
  const std::string context = "上一轮改了页脚的联系电话";
  // The vectors a recall compares: the query alone and with its context.
  const std::vector<text::Vector> queries{InstantEmbedder::vectorOf(query),
                                           InstantEmbedder::vectorOf(query + "\n" + context)};
  for (auto _ : state) {
    memory::Recalled warm = m.Recall(ctx, query, context, 5, 3);
    benchmark::DoNotOptimize(warm);

    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
      memory::Recalled r = m.Recall(ctx, query, context, 5, 3);
      benchmark::DoNotOptimize(r);
    }
    const double recall = secondsSince(t0) / kRounds;

    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
      double sum = 0;
      for (const text::Vector& row : site.rowVectors) {
        double best = 0;
        for (const text::Vector& q : queries) best = std::max(best, text::vectorCosine(q, row));
        sum += best;
      }
      benchmark::DoNotOptimize(sum);
    }
    const double plain = secondsSince(t0) / kRounds;

    state.SetIterationTime(recall * kRounds + plain * kRounds);
    state.counters["recall_us"] = recall * 1e6;
    state.counters["plain_us"] = plain * 1e6;
    state.counters["ratio"] = recall / plain;
  }
}
BENCHMARK(BM_RecallAgainstPlainCosines)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Each remembered fact is new: it is added and the table pruned back to 200.
// Only the fact itself may be embedded.
void BM_RememberIntoAFullTable(benchmark::State& state) {
  Site site;
  if (!ready(site, state)) return;
  const core::Context ctx = core::Context::background();
  memory::Memory m = site.memory();
  int n = 0;
  for (auto _ : state) {
    const int64_t before = site.embedder.embedded;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds / 4; ++i) {
      auto answer = m.Remember(ctx, fmt::format("新记住的第 {} 条：活动页的按钮统一用圆角", n++), "user", "");
      if (!answer.ok()) {
        state.SkipWithError(answer.error().message().c_str());
        return;
      }
    }
    state.SetIterationTime(secondsSince(t0));
    state.counters["remember_us"] = secondsSince(t0) / (kRounds / 4) * 1e6;
    state.counters["texts_embedded_per_remember"] =
        static_cast<double>(site.embedder.embedded - before) / (kRounds / 4);
  }
}
BENCHMARK(BM_RememberIntoAFullTable)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

std::string repeated(std::string_view piece, size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Seconds per call of fn on the text of n pieces, best of three.
template <class Fn>
double timed(Fn&& fn, size_t n) {
  double best = 1e9;
  for (int k = 0; k < 3; ++k) {
    auto t0 = std::chrono::steady_clock::now();
    fn(n);
    best = std::min(best, secondsSince(t0));
  }
  return best;
}

// Growth of the cost per character from n to 8n pieces.
template <class Fn>
double growth(Fn&& fn, size_t n) {
  return timed(fn, 8 * n) / timed(fn, n) / 8;
}

void BM_LongTextsCostTheirLength(benchmark::State& state) {
  Site site;
  if (!ready(site, state)) return;
  const core::Context ctx = core::Context::background();
  memory::Memory byCharacters = site.memory();
  byCharacters.Embed = nullptr;
  for (auto _ : state) {
    // Path characters with an anchor every few, never a target: every
    // anchor's candidate reaches back to the start.
    state.counters["targets"] = growth([](size_t n) { benchmark::DoNotOptimize(text::targets(repeated("中a.", n))); }, 4000);
    state.counters["summary_slots"] = growth(
        [](size_t n) { benchmark::DoNotOptimize(dialogue::ParseSummarySlots(repeated("[已完成项] 改好一页\n", n))); }, 4000);
    state.counters["scheme_context"] = growth(
        [](size_t n) {
          benchmark::DoNotOptimize(text::MatchesSchemeContext(repeated("方案里的一行说明\n", n), repeated("用户的长消息", n)));
        },
        500);
    state.counters["recall_by_characters"] = growth(
        [&](size_t n) { benchmark::DoNotOptimize(byCharacters.Recall(ctx, repeated("用户贴来的长文档", n), "", 5, 3)); },
        500);
  }
}
BENCHMARK(BM_LongTextsCostTheirLength)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CitedPathsCostTheirLookups(benchmark::State& state) {
  constexpr int kPages = 400;
  constexpr int kPaths = 200;
  tevako::bench::TempSite site;
  std::string err;
  if (!site.makeFolder("tevako-convo-carry", err)) {
    state.SkipWithError(err.c_str());
    return;
  }
  for (int i = 0; i < kPages; ++i) {
    const auto page = site.root / "网页" / fmt::format("p{}.html", i);
    if (!core::makeDirs(page.parent_path()).ok() ||
        !core::writeFileAtomic(page, fmt::format("<html><body><h1>第 {} 页</h1></body></html>", i)).ok()) {
      state.SkipWithError("cannot write the pages");
      return;
    }
  }
  if (!site.open(err)) {
    state.SkipWithError(err.c_str());
    return;
  }
  // Images cited where they are not: each is looked for by its base name.
  std::string text = "换成这些图：";
  std::vector<std::string> paths;
  for (int i = 0; i < kPaths; ++i) {
    paths.push_back(fmt::format("网页/img/i{}.png", i));
    text += " " + paths.back();
  }
  const std::string folder = site.root.string();
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(dialogue::CitedCarry(folder, text, ""));
    const double carry = secondsSince(t0);
    t0 = std::chrono::steady_clock::now();
    for (const std::string& p : paths) {
      const std::string image = site.store.LocateImage(localfs::DecodeRel(p));
      benchmark::DoNotOptimize(site.store.Exists(image));
    }
    const double plain = secondsSince(t0);
    state.SetIterationTime(carry);
    state.counters["carry_ms"] = carry * 1e3;
    state.counters["plain_ms"] = plain * 1e3;
    state.counters["ratio"] = carry / plain;
  }
}
BENCHMARK(BM_CitedPathsCostTheirLookups)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
