#include "deskshell/internal/shell_impl.h"

#include <fmt/format.h>

#include <cstdlib>
#include <thread>

#include "core/encoding.h"
#include "core/log.h"
#include "deskshell/internal/bridge_script.h"
#include "deskshell/internal/browser.h"
#include "deskshell/internal/file_dialog.h"
#include "deskshell/internal/main_thread.h"
#include "deskshell/internal/scheme.h"

namespace tevako::deskshell::internal {

namespace {

Probes& probeSlot() {
  static Probes p;
  return p;
}

GdkRGBA toGdk(Rgba c) { return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0}; }

GtkWidget* refuseNewView(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean noContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

void pageProcessEnded(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  core::logStep("", "界面进程结束", reason == WEBKIT_WEB_PROCESS_CRASHED ? "崩溃" : "超出内存限制");
}

}  // namespace

void setProbes(Probes p) { probeSlot() = std::move(p); }
const Probes& probes() { return probeSlot(); }

ShellImpl::ShellImpl(Options opts) : opts_(std::move(opts)) {
  // The token only has to be unguessable by other frames; should the
  // generator fail, the address of this object mixed with the time still
  // differs per run, and the scheme's origin check stays in force.
  auto bytes = core::randomBytes(18);
  token_ = bytes.ok() ? core::base64Encode(*bytes, core::Base64::kRawUrl)
                      : fmt::format("{}-{}", static_cast<const void*>(this), g_get_monotonic_time());
}

ShellImpl::~ShellImpl() = default;

template <class F>
void ShellImpl::onMain(F fn) {
  postToMain([self = shared_from_this(), fn = std::move(fn)]() mutable {
    {
      std::lock_guard lock(self->mu_);
      if (self->closed_) return;
    }
    fn(*self);
  });
}

template <class T, class F>
T ShellImpl::waitOnMain(F fn, T fallback) {
  if (onMainThread()) {
    std::unique_lock lock(mu_);
    if (closed_) return fallback;
    lock.unlock();
    return fn(*this);
  }
  struct Wait {
    bool done = false;
    T value;
  };
  auto wait = std::make_shared<Wait>();
  wait->value = fallback;
  onMain([wait, fn = std::move(fn)](ShellImpl& self) mutable {
    T v = fn(self);
    std::lock_guard lock(self.mu_);
    wait->value = std::move(v);
    wait->done = true;
    self.cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return wait->done || closed_; });
  return wait->done ? std::move(wait->value) : fallback;
}

void ShellImpl::open() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window_);
  gtk_window_set_title(win, opts_.title.c_str());
  gtk_window_set_default_size(win, opts_.width, opts_.height);
  if (opts_.frameless) gtk_window_set_decorated(win, FALSE);

  // The window's own colour shows before the page paints and around it.
  GtkCssProvider* css = gtk_css_provider_new();
  std::string rule = fmt::format("window {{ background-color: rgba({},{},{},{:.4f}); }}", opts_.background.r,
                                 opts_.background.g, opts_.background.b, opts_.background.a / 255.0);
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  g_signal_connect(window_, "delete-event", G_CALLBACK(&ShellImpl::onClose), this);

  // A context of its own: the scheme and the security rules belong to this
  // window, and a later run starts clean.
  context_ = webkit_web_context_new();
  registerPageScheme(context_, opts_.assets);

  content_ = webkit_user_content_manager_new();
  std::string script = bridgeScript(opts_.bindings.objectName(), opts_.bindings.names(), token_);
  WebKitUserScript* user = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, user);
  webkit_user_script_unref(user);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHandlerName.data(), nullptr);
  std::string signal = "script-message-with-reply-received::" + std::string(kHandlerName);
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(&ShellImpl::onScriptMessage), this);

  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_, nullptr));
  GdkRGBA bg = toGdk(opts_.background);
  webkit_web_view_set_background_color(view_, &bg);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(&ShellImpl::onDecidePolicy), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(&ShellImpl::onLoadFailed), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&ShellImpl::onLoadChanged), this);
  g_signal_connect(view_, "create", G_CALLBACK(&refuseNewView), nullptr);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&noContextMenu), nullptr);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&pageProcessEnded), nullptr);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&ShellImpl::onButton), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(&ShellImpl::onButton), this);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  if (opts_.startMaximised) gtk_window_maximize(win);
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));

  if (probes().windowReady) probes().windowReady(win, view_);

  // The start-up runs beside the loop; page calls wait for it (handleCall).
  if (opts_.onStartup) {
    std::thread([self = shared_from_this()] {
      self->opts_.onStartup(self);
      std::lock_guard lock(self->mu_);
      self->startupDone_ = true;
      self->cv_.notify_all();
    }).detach();
  } else {
    startupDone_ = true;
  }
  loadPage();
}

void ShellImpl::loadPage() {
  std::string uri = std::string(kPageOrigin) + "/";
  webkit_web_view_load_uri(view_, uri.c_str());
}

void ShellImpl::waitForStartup() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return startupDone_ || closed_; });
}

void ShellImpl::runLoop() {
  gtk_main();
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    events_.clear();
    cv_.notify_all();
  }
  // The content manager's handler points at this object: cut it before the
  // widgets go, so no late message finds it.
  g_signal_handlers_disconnect_by_data(content_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  gtk_widget_destroy(window_);
  g_object_unref(content_);
  g_object_unref(context_);
  window_ = nullptr;
  view_ = nullptr;
  content_ = nullptr;
  context_ = nullptr;
  // Whatever was queued for the loop and not run yet: turn it over now, so
  // nothing of this run is left waiting for the next one.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// ---- events ----

void ShellImpl::emit(std::string_view name, std::string_view payloadJson) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  events_.emplace_back(std::string(name), std::string(payloadJson));
  if (flushQueued_) return;
  flushQueued_ = true;
  onMain([](ShellImpl& self) { self.flushEvents(); });
}

void ShellImpl::flushEvents() {
  std::vector<std::pair<std::string, std::string>> batch;
  {
    std::lock_guard lock(mu_);
    batch.swap(events_);
    flushQueued_ = false;
  }
  if (batch.empty()) return;
  // One script per batch; scripts run on the page in the order they are
  // sent, so the order of emit() is kept across batches too.
  std::string script = emitScript(batch);
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// ---- window operations ----

void ShellImpl::show() {
  onMain([](ShellImpl& s) {
    gtk_widget_show(s.window_);
    gtk_window_present(GTK_WINDOW(s.window_));
  });
}
void ShellImpl::hide() {
  onMain([](ShellImpl& s) { gtk_widget_hide(s.window_); });
}
void ShellImpl::minimise() {
  onMain([](ShellImpl& s) { gtk_window_iconify(GTK_WINDOW(s.window_)); });
}
void ShellImpl::unminimise() {
  onMain([](ShellImpl& s) { gtk_window_deiconify(GTK_WINDOW(s.window_)); });
}
void toggleMaximised(GtkWindow* w) {
  if (gtk_window_is_maximized(w)) {
    gtk_window_unmaximize(w);
  } else {
    gtk_window_maximize(w);
  }
}

void ShellImpl::toggleMaximise() {
  onMain([](ShellImpl& s) { toggleMaximised(GTK_WINDOW(s.window_)); });
}
void ShellImpl::unmaximise() {
  onMain([](ShellImpl& s) { gtk_window_unmaximize(GTK_WINDOW(s.window_)); });
}
bool ShellImpl::isMaximised() {
  return waitOnMain([](ShellImpl& s) -> bool { return gtk_window_is_maximized(GTK_WINDOW(s.window_)); }, false);
}
void ShellImpl::quit() {
  onMain([](ShellImpl&) { gtk_main_quit(); });
}

gboolean ShellImpl::onClose(GtkWidget* w, GdkEvent*, gpointer self) {
  if (static_cast<ShellImpl*>(self)->opts_.hideOnClose) {
    gtk_widget_hide(w);
  } else {
    gtk_main_quit();
  }
  return TRUE;
}

gboolean ShellImpl::onButton(GtkWidget*, GdkEventButton* e, gpointer self) {
  // The press that may become a window drag: the page only says "drag"
  // after the fact, and moving a window needs the press's own position and
  // time.
  auto* s = static_cast<ShellImpl*>(self);
  if (e->type == GDK_BUTTON_PRESS && e->button == GDK_BUTTON_PRIMARY) {
    s->press_ = {true, e->button, static_cast<gint>(e->x_root), static_cast<gint>(e->y_root), e->time};
  } else if (e->type == GDK_BUTTON_RELEASE && e->button == s->press_.button) {
    s->press_.down = false;
  }
  return FALSE;
}

void ShellImpl::beginDrag() {
  if (!press_.down) return;
  press_.down = false;  // the window manager owns the pointer from here on
  gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press_.button), press_.x, press_.y, press_.time);
  if (probes().dragBegun) probes().dragBegun();
}

core::Status ShellImpl::openURL(std::string_view url) { return openInBrowser(url); }

core::Result<std::vector<std::string>> ShellImpl::openFiles(const OpenFilesOptions& opts) {
  using Files = std::vector<std::string>;
  if (onMainThread()) return runFileDialogNow(GTK_WINDOW(window_), opts);
  struct Wait {
    bool done = false;
    Files files;
  };
  auto wait = std::make_shared<Wait>();
  onMain([wait, opts](ShellImpl& self) {
    showFileDialog(GTK_WINDOW(self.window_), opts, [wait, self = self.shared_from_this()](Files files) {
      std::lock_guard lock(self->mu_);
      wait->files = std::move(files);
      wait->done = true;
      self->cv_.notify_all();
    });
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return wait->done || closed_; });
  return std::move(wait->files);
}

}  // namespace tevako::deskshell::internal

namespace tevako::deskshell {

core::Status run(Options opts) {
  // GTK belongs to the thread that set it up; every run after the first
  // must come from that thread too.
  static std::once_flag initOnce;
  static bool initOk = false;
  static std::thread::id uiThread;
  static std::atomic<bool> running{false};
  std::call_once(initOnce, [] {
    uiThread = std::this_thread::get_id();
    initOk = gtk_init_check(nullptr, nullptr);
  });
  if (!initOk) {
    const char* display = std::getenv("DISPLAY");
    return core::Error(kErrNoDisplay, fmt::format("{}（DISPLAY={}）", kErrNoDisplay.text,
                                                  display && *display ? display : "未设置"));
  }
  if (std::this_thread::get_id() != uiThread) return core::Error("窗口只能在最初打开它的线程上运行");
  if (running.exchange(true)) return core::Error("窗口已经在运行");
  auto shell = std::make_shared<internal::ShellImpl>(std::move(opts));
  shell->open();
  shell->runLoop();
  running = false;
  return core::okStatus();
}

}  // namespace tevako::deskshell
