// The desktop shell: one native window (GTK 3) showing the page (a
// WebKitGTK web view) served from the program's own files, with one object
// bound to the page, events to the page, and the window operations the
// program and the page use.
//
// The page side. A script that runs before any of the page's own gives the
// top document:
//   desk.bound.<Object>.<Method>(...args)  a promise of the method's result;
//                                          rejected with an Error whose
//                                          message is the error's text
//   desk.call(method, ...args)             the same by name; an unknown name
//                                          is rejected like a failed call
//   desk.on(name, fn), desk.off(name[, fn]) program events; fn(payload)
//   desk.clipboard.writeText(text), readText(), writeImage(png)
//                                          png: a Blob, a "data:image/png;
//                                          base64," URL or Base64 text
//   desk.window.minimise(), toggleMaximise(), unmaximise(), isMaximised()
//   desk.openURL(url)                      http, https or mailto, in the
//                                          system browser
// Drag regions of a frameless window: pressing the primary button on an
// element inside one marked `data-desk-drag` moves the window, unless the
// press is on a button, input, text area, select, link, label, editable or
// draggable element, or inside an element marked `data-desk-drag="no"`.
// Drag and drop inside the page, and of files and text from other
// programs, reaches the page as the web platform's drag events.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "deskshell/assets.h"
#include "deskshell/bindings.h"

namespace tevako::deskshell {

// The page's address: files of Options::assets are served under it.
inline constexpr std::string_view kPageScheme = "desk";
inline constexpr std::string_view kPageOrigin = "desk://app";

// No display could be opened.
inline constexpr core::ErrorKind kErrNoDisplay{"无法打开图形显示"};
// A URL the system browser is not asked to open (not http, https or mailto).
inline constexpr core::ErrorKind kErrBadURL{"只能在浏览器中打开 http、https 或 mailto 地址"};

struct Rgba {
  uint8_t r = 255, g = 255, b = 255, a = 255;
};

struct FileFilter {
  std::string displayName;  // "可执行文件 (*.exe)"
  std::string pattern;      // a shell pattern, "*.exe"; several joined by ";"
};

struct OpenFilesOptions {
  std::string title;
  std::vector<FileFilter> filters;  // none: every file can be chosen
};

// The shell's context: what the program does with the window and the page.
// Every operation may be called from any thread and never blocks the
// window's thread; after the shell has quit, they do nothing (openFiles
// and isMaximised then answer as if cancelled and not maximised).
class Shell {
 public:
  virtual ~Shell() = default;

  // Sends the event `name` to the page's subscribers. `payloadJson` is JSON
  // text, or "" for an event without payload (the handlers get undefined).
  // Events are delivered in the order they were emitted, on the window's
  // thread; a payload that is not JSON is dropped on the page with a
  // console message. Events sent while no page is loaded are lost.
  virtual void emit(std::string_view name, std::string_view payloadJson) = 0;

  virtual void show() = 0;         // shows the window and raises it
  virtual void hide() = 0;         // hides it; the program keeps running
  virtual void minimise() = 0;
  virtual void unminimise() = 0;
  virtual void toggleMaximise() = 0;
  virtual void unmaximise() = 0;
  virtual bool isMaximised() = 0;  // waits for the window's thread
  // Ends the window's loop: run() returns.
  virtual void quit() = 0;

  // Opens `url` in the system browser ("xdg-open", started without
  // waiting). Errors: kErrBadURL for anything but an http, https or mailto
  // URL; the program cannot be started.
  virtual core::Status openURL(std::string_view url) = 0;

  // Shows the native dialog for choosing several existing files and waits
  // for it (blocking the calling thread, never the window's). Answers the
  // chosen paths in order; cancelling gives an empty list, not an error.
  virtual core::Result<std::vector<std::string>> openFiles(const OpenFilesOptions& opts) = 0;
};

struct Options {
  std::string title;
  int width = 1024;  // size of the restored window
  int height = 768;
  bool frameless = false;
  bool startMaximised = false;  // maximised before it is first shown
  bool hideOnClose = false;     // closing the window hides it instead of quitting
  Rgba background{};            // of the window and of the web view under the page
  Assets assets;                // served as the page's root; "index.html" is loaded
  Bindings bindings;            // the one object bound to the page
  // Called once, on a thread of its own, as the window opens; page calls
  // wait until it has returned, the page itself does not. The shell is
  // shared with whoever keeps it; it outlives run().
  std::function<void(std::shared_ptr<Shell>)> onStartup;
};

// Opens the window, loads the page and runs the window's loop on the
// calling thread until Shell::quit. Only one shell runs at a time, always
// on the same thread of the process. Page calls still running when it
// returns go on; their results are dropped, and what a method uses must
// outlive them.
//
// Errors: kErrNoDisplay when no display can be opened; a second run() while
// one is running.
core::Status run(Options opts);

}  // namespace tevako::deskshell
