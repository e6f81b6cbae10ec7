#include "desk_fixture.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "deskshell/internal/main_thread.h"

namespace tevako::deskshell {

namespace {

// What a waiting condition depends on changes as the window's loop handles
// its events (GTK state, the window manager's answers): the loop's turns
// are counted, and a waiter checks again after each one. Some conditions
// are state of the X server that the loop hears nothing of (where the
// pointer is); for them a waiter checks again at the latest every
// kIdleRecheck while the loop is quiet.
constexpr auto kIdleRecheck = std::chrono::milliseconds(20);

struct LoopTurns {
  std::mutex mu;
  std::condition_variable cv;
  uint64_t count = 0;  // guarded by mu
};

LoopTurns& loopTurns() {
  static LoopTurns turns;
  static std::once_flag attached;
  std::call_once(attached, [] {
    // A source that is never ready: its prepare runs once per turn of the
    // default context's loop, after the previous turn's dispatches.
    static GSourceFuncs funcs = {
        +[](GSource*, gint* timeout) -> gboolean {
          *timeout = -1;
          {
            std::lock_guard lock(turns.mu);
            ++turns.count;
          }
          turns.cv.notify_all();
          return FALSE;
        },
        +[](GSource*) -> gboolean { return FALSE; },
        +[](GSource*, GSourceFunc, gpointer) -> gboolean { return G_SOURCE_CONTINUE; },
        nullptr, nullptr, nullptr};
    GSource* src = g_source_new(&funcs, sizeof(GSource));
    g_source_attach(src, nullptr);
    g_source_unref(src);
  });
  return turns;
}

}  // namespace

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  LoopTurns& turns = loopTurns();
  for (;;) {
    if (cond()) return true;
    // Counted after the check, so the turns the check itself caused (a call
    // onto the window's thread) do not wake this waiter at once: a check
    // that acts (moves the pointer) is not repeated in a tight loop.
    uint64_t seen;
    {
      std::lock_guard lock(turns.mu);
      seen = turns.count;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return false;
    const auto next = std::min(until, now + kIdleRecheck);
    if (internal::onMainThread()) {
      // On the loop's own thread: turn it, waking for an event or for the
      // next check, whichever comes first.
      guint wake = g_timeout_add(
          static_cast<guint>(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()),
          +[](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
      g_main_context_iteration(nullptr, TRUE);
      if (GSource* s = g_main_context_find_source_by_id(nullptr, wake)) g_source_destroy(s);
    } else {
      std::unique_lock lock(turns.mu);
      turns.cv.wait_until(lock, next, [&] { return turns.count != seen; });
    }
  }
}

std::string snapshotPng(WebKitWebView* view) {
  struct Wait {
    std::mutex mu;
    std::condition_variable cv;
    bool ready = false;
    std::string png;
  };
  auto wait = std::make_shared<Wait>();
  internal::postToMain([view, wait] {
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* res, gpointer data) {
          auto* w = static_cast<std::shared_ptr<Wait>*>(data);
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
          std::string png;
          if (surface) {
            cairo_surface_write_to_png_stream(
                surface,
                [](void* out, const unsigned char* d, unsigned int n) {
                  static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(d), n);
                  return CAIRO_STATUS_SUCCESS;
                },
                &png);
            cairo_surface_destroy(surface);
          }
          {
            std::lock_guard lock((*w)->mu);
            (*w)->png = std::move(png);
            (*w)->ready = true;
            (*w)->cv.notify_all();
          }
          delete w;
        },
        new std::shared_ptr<Wait>(wait));
  });
  std::unique_lock lock(wait->mu);
  wait->cv.wait_for(lock, std::chrono::seconds(10), [&] { return wait->ready; });
  return wait->png;
}

std::optional<Picture> decodePng(const std::string& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return std::nullopt;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  GdkPixbuf* pix = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::optional<Picture> out;
  if (pix) {
    Picture p;
    p.width = gdk_pixbuf_get_width(pix);
    p.height = gdk_pixbuf_get_height(pix);
    int stride = gdk_pixbuf_get_rowstride(pix), channels = gdk_pixbuf_get_n_channels(pix);
    const guchar* px = gdk_pixbuf_get_pixels(pix);
    p.rgb.reserve(static_cast<size_t>(p.width) * p.height * 3);
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        const guchar* q = px + y * stride + x * channels;
        p.rgb.insert(p.rgb.end(), q, q + 3);
      }
    }
    out = std::move(p);
  }
  g_object_unref(loader);
  return out;
}

FakeBrowser::FakeBrowser() : oldPath_(std::getenv("PATH") ? std::getenv("PATH") : "") {
  bin_.write("xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$0.log\"\n");
  std::filesystem::permissions(bin_ / "xdg-open", std::filesystem::perms(0755));
  ::setenv("PATH", (bin_.path().string() + ":" + oldPath_).c_str(), 1);
}

FakeBrowser::~FakeBrowser() { ::setenv("PATH", oldPath_.c_str(), 1); }

namespace {

// Shared by every test page: `app` is the bound object; settle() turns a
// promise into "resolved: <value>" or the rejection's message; until()
// polls an asynchronous condition.
constexpr const char* kHelpers = R"js(
const app = desk.bound.App;
const done = (v) => app.Done(v === undefined ? null : v);
window.addEventListener('error', (e) => done({ scriptError: String(e.message) }));
window.addEventListener('unhandledrejection', (e) => done({ scriptError: 'unhandled: ' + (e.reason && e.reason.message || e.reason) }));
async function settle(p) {
  try { const v = await p; return 'resolved: ' + JSON.stringify(v); }
  catch (e) { return e instanceof Error ? e.message : 'not an Error: ' + String(e); }
}
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(fn, want, ms = 8000) {
  const end = performance.now() + ms;
  for (;;) {
    const v = await fn();
    if (v === want) return true;
    if (performance.now() > end) return false;
    await pause(20);
  }
}
)js";

}  // namespace

void DeskTest::SetUp() {
  std::string why = testing::desktopMissing();
  if (!why.empty()) GTEST_SKIP() << "no X display could be started: " << why;
  opts_.title = "测试窗口";
  opts_.width = 800;
  opts_.height = 600;
  opts_.bindings.add("Done", [this](Json v) -> core::Status {
    result_ = std::move(v);
    internal::postToMain([] { gtk_main_quit(); });
    return core::okStatus();
  });
  opts_.onStartup = [this](std::shared_ptr<Shell> shell) {
    shell_ = shell;
    if (startup_) startup_(shell);
  };
  internal::Probes p;
  p.windowReady = [this](GtkWindow* w, WebKitWebView* v) {
    window_ = w;
    view_ = v;
  };
  internal::setProbes(std::move(p));
}

Json DeskTest::runPage(const std::string& script, const std::string& body, std::chrono::seconds limit) {
  std::string html = "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>" + body + "<script>" +
                     kHelpers + "\n(async () => {\n" + script + "\n})();</script></body></html>";
  files_.emplace("index.html", html);
  opts_.assets = Assets::fromFiles(files_);
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, limit, [&] { return finished; })) {
      timedOut_ = true;
      internal::postToMain([] { gtk_main_quit(); });
    }
  });
  core::Status st = run(std::move(opts_));
  {
    std::lock_guard lock(mu);
    finished = true;
    cv.notify_all();
  }
  watchdog.join();
  EXPECT_TRUE(st.ok()) << st.error().message();
  EXPECT_FALSE(timedOut_) << "the page did not finish within " << limit.count() << " s";
  if (result_.is_object() && result_.contains("scriptError")) {
    ADD_FAILURE() << "the page failed: " << result_["scriptError"].get<std::string>();
  }
  return result_;
}

}  // namespace tevako::deskshell
