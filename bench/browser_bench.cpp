// Launching the browser and taking the first desktop screenshot of a
// loopback page through our DevTools driver, against a bare headless
// Chromium doing the same from the same program (its own --screenshot),
// both as the unprivileged browser user with a fresh profile each time.
// The goal is a ratio of at most 1.3.
#include <httplib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "browser/engine.h"
#include "browser/session.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/piped_process.h"
#include "support/browser_user.h"

namespace {

namespace browser = tevako::browser;
namespace core = tevako::core;
using Clock = std::chrono::steady_clock;

constexpr const char* kPage =
    "<!doctype html><meta charset=utf-8><title>Fixture</title>"
    "<style>body{font:16px sans-serif;margin:40px}header{background:#246;color:#fff;padding:20px}"
    ".card{display:inline-block;width:300px;height:160px;margin:10px;background:#eef;border-radius:8px}</style>"
    "<header><h1>Fixture page</h1><nav><a href=#a>One</a> <a href=#b>Two</a></nav></header>"
    "<main><p>Some text for the page.</p><div class=card></div><div class=card></div><div class=card></div>"
    "<form><input placeholder=name><button>Send</button></form></main>";

class PageServer {
 public:
  PageServer() {
    srv_.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content(kPage, "text/html"); });
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~PageServer() {
    srv_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
};

double seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Our driver: launch, open a tab, navigate, capture the desktop viewport.
double driver(const std::string& url) {
  tevako::testing::BrowserHome home;
  browser::EngineOptions o;
  o.detect = [] { return std::vector<std::string>{"/usr/bin/chromium"}; };
  o.procAttr = [&home](core::PipedProcessOptions& p) { home.adjust(p); };
  o.userDataDir = home.profile();
  auto t0 = Clock::now();
  double s;
  {
    browser::Engine engine(o);
    auto session = browser::NewSession(core::Context::background(), std::chrono::seconds(60), engine);
    if (!session.ok()) std::abort();
    if (!(*session)->Navigate(url).ok()) std::abort();
    auto emu = (*session)->Command("Emulation.setDeviceMetricsOverride",
                                   {{"width", 1440}, {"height", 900}, {"deviceScaleFactor", 1}, {"mobile", false}});
    auto shot = (*session)->Command("Page.captureScreenshot",
                                    {{"format", "png"}, {"captureBeyondViewport", false}, {"fromSurface", true}});
    if (!emu.ok() || !shot.ok()) std::abort();
    auto png = core::base64Decode((*shot)["data"].get<std::string>());
    if (!png.ok() || !core::writeFile(home.path() / "driver.png", *png).ok()) std::abort();
    s = seconds(t0);
  }
  return s;
}

// A bare headless Chromium taking its own screenshot of the same page.
double bare(const std::string& url) {
  tevako::testing::BrowserHome home;
  core::PipedProcessOptions p;
  p.argv = {"/usr/bin/chromium", "--headless=new", "--screenshot=" + (home.path() / "bare.png").string(),
            "--window-size=1440,900", "--user-data-dir=" + home.profile(), "--no-first-run"};
  home.adjust(p);
  p.argv.push_back(url);
  auto t0 = Clock::now();
  auto proc = core::startPipedProcess(p);
  if (!proc.ok()) std::abort();
  // Its chatter must not fill the pipe while it works.
  std::thread drain([fd = (*proc)->outputFd()] {
    char buf[4096];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
  });
  int status = (*proc)->wait();
  double s = seconds(t0);
  drain.join();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !core::present(home.path() / "bare.png")) std::abort();
  return s;
}

void BM_DriverVsBareHeadlessScreenshot(benchmark::State& state) {
  PageServer srv;
  constexpr int kRounds = 3;
  bare(srv.url());  // warm up the page cache of the browser's files
  driver(srv.url());
  for (auto _ : state) {
    double b = 0, d = 0;
    for (int i = 0; i < kRounds; ++i) {
      b += bare(srv.url());
      d += driver(srv.url());
    }
    state.SetIterationTime(b + d);
    state.counters["bare_ms"] = b * 1000 / kRounds;
    state.counters["driver_ms"] = d * 1000 / kRounds;
    state.counters["ratio"] = d / b;
  }
}
BENCHMARK(BM_DriverVsBareHeadlessScreenshot)->Iterations(1)->Repetitions(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
