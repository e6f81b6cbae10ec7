// Start-up of the desktop shell against a bare WebKitGTK window loading the
// same page from the same scheme (goal: at most 1.3 times as long), and the
// cost of one call from the page to the program and back.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "deskshell/internal/main_thread.h"
#include "deskshell/internal/scheme.h"
#include "deskshell/internal/shell_impl.h"
#include "deskshell/shell.h"
#include "support/desktop_session.h"

namespace {

using namespace tevako::deskshell;
using Clock = std::chrono::steady_clock;

const char* kPage =
    "<!doctype html><html><head><meta charset=utf-8><title>bench</title>"
    "<style>body{font:14px sans-serif}</style></head><body><h1>管理运营端</h1>"
    "<p>A page of modest size.</p></body></html>";

// The script is appended after the closing html tag; the HTML parser still places it in the body
// and runs it. With no script the page is kPage unchanged, so the two start-up benchmarks load the
// same bytes.
Assets pageFiles(const std::string& script = "") {
  std::string html = kPage;
  if (!script.empty()) html += "<script>" + script + "</script>";
  return Assets::fromFiles({{"index.html", html}});
}

// Totals that outlive the benchmark functions, so main can print a summary once they have all run.
// The seconds add up over iterations and are divided by their run counts; callMicros keeps just
// the last iteration's figure.
double layerSeconds = 0, bareSeconds = 0, callMicros = 0;
int layerRuns = 0, bareRuns = 0;

void BM_ShellStartToFirstLoad(benchmark::State& state) {
  for (auto _ : state) {
    Clock::time_point started = Clock::now(), loaded{};
    internal::Probes p;
    // The time is stamped before the main loop is told to quit, so closing the shell is not
    // counted even though run returns later.
    p.loadFinished = [&] {
      loaded = Clock::now();
      gtk_main_quit();
    };
    internal::setProbes(p);
    Options o;
    o.title = "bench";
    o.width = 1280;
    o.height = 800;
    o.background = {24, 25, 28, 255};
    o.assets = pageFiles();
    o.bindings.add("Ping", []() -> tevako::core::Result<int> { return 1; });
    o.onStartup = [](std::shared_ptr<Shell>) {};
    if (!run(std::move(o)).ok()) {
      state.SkipWithError("the shell did not run");
      break;
    }
    double s = std::chrono::duration<double>(loaded - started).count();
    state.SetIterationTime(s);
    layerSeconds += s;
    ++layerRuns;
  }
  // The probe's lambda refers to locals of the loop above. Left in place, it would write to dead
  // variables and quit the main loop at the first load of the bridge benchmark's page.
  internal::setProbes({});
}

void BM_BareWebKitStartToFirstLoad(benchmark::State& state) {
  for (auto _ : state) {
    Clock::time_point started = Clock::now(), loaded{};
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    WebKitWebContext* context = webkit_web_context_new();
    internal::registerPageScheme(context, pageFiles());
    // The web context can be set only while the view is constructed, hence g_object_new with the
    // property.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can cast.
    // Such a lambda cannot capture, so the address of loaded travels as the signal's user data.
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer at) {
                       if (e != WEBKIT_LOAD_FINISHED) return;
                       *static_cast<Clock::time_point*>(at) = Clock::now();
                       gtk_main_quit();
                     }),
                     &loaded);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, "desk://app/");
    gtk_main();
    gtk_widget_destroy(window);
    g_object_unref(context);
    // Handles what the closed window left queued, without blocking, so that work is not charged to
    // the next iteration.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    double s = std::chrono::duration<double>(loaded - started).count();
    state.SetIterationTime(s);
    bareSeconds += s;
    ++bareRuns;
  }
}

void BM_BridgeRoundTrip(benchmark::State& state) {
  constexpr int kCalls = 2000;
  for (auto _ : state) {
    double perCall = 0;
    Options o;
    // Fifty untimed calls warm the path up, then kCalls calls run strictly one after another. The
    // page reports microseconds per call: 300 ms in total gives 300 * 1000 / 2000 = 150.
    o.assets = pageFiles(R"js(
      (async () => {
        const app = desk.bound.App;
        for (let i = 0; i < 50; i++) await app.Echo({ i: i, name: '名字' });
        const t0 = performance.now();
        for (let i = 0; i < )js" + std::to_string(kCalls) + R"js(; i++) await app.Echo({ i: i, name: '名字' });
        await app.Done((performance.now() - t0) * 1000 / )js" + std::to_string(kCalls) + R"js();
      })();)js");
    o.bindings.add("Echo", [](tevako::core::json::Json v) -> tevako::core::Result<tevako::core::json::Json> { return v; });
    o.bindings.add("Done", [&](double micros) -> tevako::core::Status {
      perCall = micros;
      // Ends the main loop, and with it run, from the main thread, where GTK calls belong.
      internal::postToMain([] { gtk_main_quit(); });
      return tevako::core::okStatus();
    });
    if (!run(std::move(o)).ok()) {
      state.SkipWithError("the shell did not run");
      break;
    }
    // The library expects seconds, so 150 microseconds becomes 0.00015.
    state.SetIterationTime(perCall / 1e6);
    callMicros = perCall;
  }
}

BENCHMARK(BM_BareWebKitStartToFirstLoad)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShellStartToFirstLoad)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BridgeRoundTrip)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return tevako::testing::runInDesktopSession(argc, argv, [&] {
    std::string why = tevako::testing::desktopMissing();
    if (!why.empty()) {
      std::printf("deskshell: no display could be started (%s); nothing measured\n", why.c_str());
      return 0;
    }
    // GTK must be initialised before a benchmark creates widgets. Null arguments leave the command
    // line to the benchmark library, which removes its own flags from argc and argv.
    gtk_init_check(nullptr, nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A benchmark filter can leave either side without runs, which would divide by zero. As an
    // example, 2.4 s over 8 runs against 2.0 s over 8 is 300 ms against 250 ms, printed as 1.20x.
    if (layerRuns > 0 && bareRuns > 0) {
      double ratio = (layerSeconds / layerRuns) / (bareSeconds / bareRuns);
      std::printf("deskshell: start to first load %.1f ms against %.1f ms bare: %.2fx (goal at most 1.3x)\n",
                  layerSeconds / layerRuns * 1e3, bareSeconds / bareRuns * 1e3, ratio);
    }
    std::printf("deskshell: bridge round trip page -> C++ -> page, small JSON: %.1f us per call\n", callMicros);
    return 0;
  });
}
