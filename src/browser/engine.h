// The one headless browser of the program: finding a Chromium-family
// browser on the machine, launching it with the DevTools pipe, and handing
// its root context to every browser session.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/piped_process.h"

namespace tevako::browser {

namespace internal {
class Conn;
}

// The running browser: its DevTools connection. Shared by the engine and
// the sessions that opened tabs in it.
class BrowserContext {
 public:
  explicit BrowserContext(std::shared_ptr<internal::Conn> conn) : conn_(std::move(conn)) {}
  // True once the browser went away (exited, closed its pipe, or spoke
  // something other than the protocol).
  bool ended() const;
  // The browser's process id (its process group leader).
  pid_t pid() const;
  const std::shared_ptr<internal::Conn>& conn() const { return conn_; }

 private:
  std::shared_ptr<internal::Conn> conn_;
};

// The launch flags in order: a name with a text value ("--name=value"), or
// on ("--name") when the value is unset. A flag switched off is absent.
class Flags {
 public:
  // Sets `name` to `value`, keeping its place when it was set before.
  void set(const std::string& name, std::optional<std::string> value = std::nullopt);
  // Switches `name` off: it is not passed.
  void off(const std::string& name);
  // "--name=value" / "--name" in order.
  std::vector<std::string> args() const;
  const std::vector<std::pair<std::string, std::optional<std::string>>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> entries_;
};

// One launch as chromeAllocatorOpts describes it.
struct AllocatorOptions {
  std::string execPath;
  Flags flags;
  std::chrono::nanoseconds endpointWait{std::chrono::seconds(30)};
  bool captureOutput = true;
  // Adjusts the process before it starts (user, environment, argv).
  std::function<void(core::PipedProcessOptions&)> procAttr;
};

// The process set-up hook of the program: changes nothing on Linux.
void applyChromeProcAttr(core::PipedProcessOptions& opts);

// The launch options for `execPath` with headless "new" (else "true"), the
// user-data folder and whether output is captured.
AllocatorOptions chromeAllocatorOpts(const std::string& execPath, bool headlessNew,
                                     const std::string& userDataDir, bool captureOutput);

// The profile folder: "chrome-<pid>" in the run folder's cache folder, or
// when there is no run folder, "quarn-chrome-<pid>" private to this process
// in the temporary folder (core::privateTempDir). Not created here, except
// the private one, which the helper makes.
core::Result<std::string> chromeUserDataDir();

// The candidate executables in trial order (fixed paths, then PATH finds).
std::vector<std::string> detectBrowserPaths();
// Entries trimmed, non-empty, first occurrence only, existing and not folders.
std::vector<std::string> uniqueExisting(const std::vector<std::string>& paths);

// What an engine varies in its launches; tests inject each part.
struct EngineOptions {
  // The candidate list; detectBrowserPaths when unset.
  std::function<std::vector<std::string>()> detect;
  // The process set-up hook; applyChromeProcAttr when unset.
  std::function<void(core::PipedProcessOptions&)> procAttr;
  // The profile folder; chromeUserDataDir() when empty.
  std::string userDataDir;
  // How long a launch waits for the browser to answer on its pipe.
  std::chrono::nanoseconds endpointWait{std::chrono::seconds(30)};
};

// The result of one launch attempt.
struct Started {
  std::shared_ptr<BrowserContext> root;
  std::function<void()> cancelRoot;
  std::function<void()> cancelAlloc;
};

// One launch attempt of `execPath` under `ctx` (which bounds the wait for
// the browser to answer). Errors: "初始化浏览器主进程失败: <cause>", with
// "；浏览器输出：" and the first 800 bytes of the browser's trimmed output
// when it printed any; nothing is left running then.
core::Result<Started> startChrome(const core::Context& ctx, const std::string& execPath, bool headlessNew,
                                  const EngineOptions& opts = {});

class Engine {
 public:
  using Options = EngineOptions;

  Engine() = default;
  explicit Engine(Options opts) : opts_(std::move(opts)) {}
  // Ends the browser this engine launched. The program's engine
  // (DefaultEngine) is never destroyed, so its browser lives until the
  // program ends.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The running browser, launched first when there is none or it went away.
  // `ctx` bounds a launch (null: no bound but the endpoint wait). Holds the
  // engine's lock throughout, so concurrent callers share one launch.
  // Errors: "本机未检测到可用的 Microsoft Edge 或 Google Chrome 浏览器（请安装
  // Chrome 或 Edge 浏览器）" when there is no candidate, else the last
  // attempt's launch error; nothing is stored then.
  core::Result<std::shared_ptr<BrowserContext>> GetBrowserContext(const core::Context* ctx = nullptr);

  // The launch list: the last good executable first, then the detected
  // ones, filtered like uniqueExisting. Expects mu_ held.
  std::vector<std::string> browserCandidatesLocked();

  // The executable that launched the current browser ("" before that).
  std::string binPath() const;

 private:
  Options opts_;
  mutable std::mutex mu_;  // held for the whole of GetBrowserContext
  std::string binPath_;                      // guarded by mu_
  std::shared_ptr<BrowserContext> rootCtx_;  // guarded by mu_
  std::function<void()> cancelRoot_;         // guarded by mu_
  std::function<void()> cancelAlloc_;        // guarded by mu_
};

// The program's engine, made on first use and never destroyed.
Engine& DefaultEngine();

// The error when no candidate exists.
inline constexpr const char* kNoBrowserText = "本机未检测到可用的 Microsoft Edge 或 Google Chrome 浏览器";

}  // namespace tevako::browser
