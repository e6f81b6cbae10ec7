// The window behind deskshell::run: GTK and WebKit objects, page messages,
// events and the operations of the Shell interface.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "deskshell/internal/call_pool.h"
#include "deskshell/shell.h"

namespace tevako::deskshell::internal {

// Observers for tests and measurements, called on the window's thread. Set
// before run(); they stay set until replaced.
struct Probes {
  std::function<void(GtkWindow*, WebKitWebView*)> windowReady;  // once, before the page loads
  std::function<void()> loadFinished;                           // every finished page load
  std::function<void(const std::string&)> navigationRefused;    // the refused address
  std::function<void()> dragBegun;                              // a window move handed to the window manager
};
void setProbes(Probes probes);
const Probes& probes();

// Maximises a window that is not, and restores one that is.
void toggleMaximised(GtkWindow* window);

class ShellImpl : public Shell, public std::enable_shared_from_this<ShellImpl> {
 public:
  explicit ShellImpl(Options opts);
  ~ShellImpl() override;

  // Makes the window and loads the page; on the window's thread.
  void open();
  // Runs the loop until quit, then takes the window down.
  void runLoop();

  // Shell
  void emit(std::string_view name, std::string_view payloadJson) override;
  void show() override;
  void hide() override;
  void minimise() override;
  void unminimise() override;
  void toggleMaximise() override;
  void unmaximise() override;
  bool isMaximised() override;
  void quit() override;
  core::Status openURL(std::string_view url) override;
  core::Result<std::vector<std::string>> openFiles(const OpenFilesOptions& opts) override;

 private:
  // A message from the page with its pending reply (page_messages.cpp).
  static gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self);
  void handleCall(std::string text, WebKitScriptMessageReply* reply, JSCContext* js);
  void handleRuntime(const std::string& op, const core::json::Json& arg, WebKitScriptMessageReply* reply,
                     JSCContext* js);
  void beginDrag();
  static gboolean onButton(GtkWidget*, GdkEventButton* e, gpointer self);
  static gboolean onClose(GtkWidget* w, GdkEvent*, gpointer self);

  // Navigation (navigation.cpp).
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer self);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer self);

  // Runs `fn` on the window's thread and waits for its answer; `fallback`
  // once the shell has closed.
  template <class T, class F>
  T waitOnMain(F fn, T fallback);
  // Runs `fn` on the window's thread unless the shell has closed.
  template <class F>
  void onMain(F fn);

  void flushEvents();
  void waitForStartup();
  void loadPage();

  Options opts_;
  std::string token_;  // proves a message comes from the top document's bridge
  CallPool pool_;

  // The window's thread only.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  struct Press {
    bool down = false;
    guint button = 0;
    gint x = 0, y = 0;  // root coordinates
    guint32 time = 0;
  } press_;

  std::mutex mu_;
  std::condition_variable cv_;  // closed_, startupDone_ and the waits of waitOnMain
  bool closed_ = false;         // guarded by mu_: the loop has ended
  bool startupDone_ = false;    // guarded by mu_
  std::vector<std::pair<std::string, std::string>> events_;  // guarded by mu_: not yet delivered
  bool flushQueued_ = false;                                  // guarded by mu_
};

}  // namespace tevako::deskshell::internal
