// A streamed chat completion must cost little more than downloading its
// bytes: a loopback server streams a 2 MiB reply in 20,000 SSE fragments
// (reply text and tool-call arguments), fetched once by Complete and once
// by a plain libcurl download of the same bytes from the same server. The
// goal is a ratio of at most 1.5.
#include <curl/curl.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/json.h"
#include "kernel/llm/remote.h"

namespace {

namespace llm = tevako::kernel::llm;
using tevako::core::json::Json;

constexpr int kFragments = 20000;
constexpr size_t kReplyBytes = 2 * 1024 * 1024;

// Alternating content and tool-call argument deltas, each padded so that
// the whole stream is about 2 MiB.
std::vector<std::string> makeFragments() {
  std::vector<std::string> out;
  out.reserve(kFragments + 2);
  const size_t per = kReplyBytes / kFragments;
  std::string head = "data: " + Json{{"choices", {{{"delta", {{"tool_calls", {{{"index", 0}, {"id", "c1"}, {"function", {{"name", "writefile"}, {"arguments", ""}}}}}}}}}}}}.dump() + "\n\n";
  out.push_back(head);
  for (int i = 0; i < kFragments; ++i) {
    std::string piece;
    while (piece.size() + 60 < per) piece += i % 2 ? "网页正文" : "<p>x</p>";
    Json delta = i % 2 ? Json{{"content", piece}}
                       : Json{{"tool_calls", {{{"index", 0}, {"function", {{"arguments", piece}}}}}}};
    out.push_back("data: " + Json{{"choices", {{{"delta", delta}}}}}.dump() + "\n\n");
  }
  out.push_back("data: [DONE]\n\n");
  return out;
}

class StreamServer {
 public:
  StreamServer() : fragments_(makeFragments()) {
    auto handler = [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/event-stream", [this](size_t, httplib::DataSink& sink) {
        for (const std::string& f : fragments_) {
          if (!sink.write(f.data(), f.size())) return false;
        }
        sink.done();
        return true;
      });
    };
    server_.Get("/v1/chat/completions", handler);
    server_.Post("/v1/chat/completions", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~StreamServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
  size_t bytes() const {
    size_t n = 0;
    for (const auto& f : fragments_) n += f.size();
    return n;
  }

 private:
  std::vector<std::string> fragments_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

size_t keep(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The same bytes through libcurl with nothing done to them.
double plainDownload(const std::string& url) {
  std::string body;
  std::unique_ptr<CURL, void (*)(CURL*)> e(curl_easy_init(), curl_easy_cleanup);
  curl_easy_setopt(e.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(e.get(), CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(e.get(), CURLOPT_WRITEDATA, &body);
  auto t0 = std::chrono::steady_clock::now();
  curl_easy_perform(e.get());
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  benchmark::DoNotOptimize(body);
  return s;
}

double complete(const llm::Remote& r) {
  auto t0 = std::chrono::steady_clock::now();
  auto out = r.Complete(tevako::core::Context::background(), {tevako::agentfw::userMessage("写首页")}, {}, false);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!out.ok() || out->Calls.size() != 1) std::abort();
  benchmark::DoNotOptimize(out);
  return s;
}

void BM_CompleteVsPlainDownload(benchmark::State& state) {
  StreamServer srv;
  llm::Remote r;
  r.BaseURL = srv.url();
  r.Name = "Qwen3-32B";  // a local reasoning model: the reply is streamed
  r.Token = "bench";
  const std::string url = srv.url() + "/chat/completions";
  constexpr int kRounds = 5;
  plainDownload(url);  // warm up both paths
  complete(r);
  for (auto _ : state) {
    double plain = 0, streamed = 0;
    for (int i = 0; i < kRounds; ++i) {
      plain += plainDownload(url);
      streamed += complete(r);
    }
    state.SetIterationTime(plain + streamed);
    state.counters["download_ms"] = plain * 1000 / kRounds;
    state.counters["complete_ms"] = streamed * 1000 / kRounds;
    state.counters["stream_MiB"] = static_cast<double>(srv.bytes()) / (1024 * 1024);
    state.counters["ratio"] = streamed / plain;
  }
}
BENCHMARK(BM_CompleteVsPlainDownload)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
