// One whole turn against a model that answers at once: the reception hands
// the request to the plan agent, which writes a one-item work list,
// dispatches the local executor (which writes one page) and ticks the item
// off; the reception then replies. The model is a loopback HTTP server
// whose own handling time is taken out, so what is left is the program's
// own time: building the agents, the guard, the tools, the ledger and the
// state, and the client side of each request. The goal is at most 5 ms of
// that per model round.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "core/json.h"
#include "kernel/agent/init.h"
#include "kernel/run/runner.h"
#include "localfs/store.h"

namespace {

namespace run = tevako::kernel::run;
namespace llm = tevako::kernel::llm;
using tevako::core::json::Json;

Json callReply(const std::string& name, const Json& args) {
  Json call{{"id", "c-" + name}, {"type", "function"}, {"function", {{"name", name}, {"arguments", args.dump()}}}};
  return Json{{"role", "assistant"}, {"content", ""}, {"tool_calls", Json::array({call})}};
}
Json textReply(const std::string& text) { return Json{{"role", "assistant"}, {"content", text}}; }

// Each agent's answers in order, chosen by the asking agent (the request's
// model name) and the number of its model rounds so far.
Json scripted(const std::string& agent, int round) {
  if (agent == "接待") {
    return round == 0 ? callReply("plan", {{"request", "把首页写成欢迎"}}) : textReply("首页写好了。");
  }
  if (agent == "修改计划") {
    switch (round) {
      case 0: return callReply("setworklist", {{"items", "local | 写 网页/index.html"}});
      case 1: return callReply("local", {{"request", "写首页"}});
      case 2: return callReply("donework", {{"progress", "首页已写"}});
      default: return textReply("清单完成。");
    }
  }
  if (agent == "本地执行") {
    return round == 0 ? callReply("writefile", {{"path", "网页/index.html"}, {"content", "<h1>欢迎</h1>"}})
                      : textReply("{\"status\":\"completed\",\"say\":\"首页已写成欢迎。\",\"changed\":[\"网页/index.html\"]}");
  }
  return textReply("好的。");
}

class FakeModel {
 public:
  FakeModel() {
    server_.Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      const auto start = std::chrono::steady_clock::now();
      Json body = Json::parse(req.body, nullptr, false);
      std::string agent = body.value("model", "");
      int round = 0;
      for (const Json& m : body.value("messages", Json::array())) {
        if (m.value("role", "") == "assistant") ++round;
      }
      Json reply{{"id", "x"}, {"object", "chat.completion"}, {"choices", Json::array({{{"index", 0}, {"message", scripted(agent, round)}, {"finish_reason", "stop"}}})}};
      res.set_content(reply.dump(), "application/json");
      rounds_.fetch_add(1);
      serverNanos_.fetch_add(
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~FakeModel() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

  std::atomic<int64_t> rounds_{0};
  std::atomic<int64_t> serverNanos_{0};

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

void BM_WholeTurn(benchmark::State& state) {
  tevako::kernel::agent::Init();
  FakeModel model;
  const std::filesystem::path root = std::filesystem::temp_directory_path() / "tevako-turn-bench";
  int64_t turns = 0;
  double ownNanos = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::filesystem::path site = root / std::to_string(turns);
    std::filesystem::remove_all(site);
    std::filesystem::create_directories(site);
    if (auto s = tevako::localfs::OpenDir(site.string()); s.ok()) (void)s->Close();
    auto r = std::make_unique<run::Runner>();
    r->Dir = site.string();
    run::Hooks hooks;
    const std::string base = model.base();
    hooks.PickChat = [base](std::string_view agent) {
      llm::Remote m;
      m.BaseURL = base;
      m.Name = std::string(agent);
      m.Token = "sk-bench";
      return m;
    };
    r->Bind(std::move(hooks));
    const int64_t roundsBefore = model.rounds_.load();
    const int64_t serverBefore = model.serverNanos_.load();
    state.ResumeTiming();

    const auto start = std::chrono::steady_clock::now();
    run::TurnOutcome out = r->RunAgents(tevako::core::Context::background(), "把首页写成欢迎");
    const auto took = std::chrono::steady_clock::now() - start;

    state.PauseTiming();
    if (out.error) {
      state.SkipWithError(out.error->message().c_str());
      break;
    }
    const int64_t rounds = model.rounds_.load() - roundsBefore;
    const int64_t server = model.serverNanos_.load() - serverBefore;
    ownNanos += static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count() - server) /
                static_cast<double>(rounds > 0 ? rounds : 1);
    ++turns;
    state.counters["rounds"] = static_cast<double>(rounds);
    r.reset();
    state.ResumeTiming();
  }
  std::filesystem::remove_all(root);
  if (turns > 0) state.counters["own_ms_per_round"] = ownNanos / static_cast<double>(turns) / 1e6;
}
BENCHMARK(BM_WholeTurn)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
