/*
 * Finds a Chromium-family browser, launches it with a remote debugging pipe and keeps one running
 * browser per Engine. GetBrowserContext drives this: it returns the stored context while that is
 * alive, else it calls startChrome for one candidate path after another until a browser answers.
 * startChrome turns the flag list into a command line, starts the process and hands it to
 * internal::Conn. The path, context and cancel functions sit under one mutex, held for a whole
 * launch, so a caller that arrives meanwhile waits.
 */
#include "browser/engine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "browser/internal/conn.h"
#include "core/path.h"
#include "core/tempdir.h"
#include "core/text.h"
#include "rundir/rundir.h"

namespace tevako::browser {

namespace {

using namespace std::chrono_literals;

// How many bytes of the browser's output a failed launch reports.
constexpr size_t kLaunchOutputBytes = 800;

// stat follows symbolic links, so a link to an executable passes and a dangling link counts as
// missing.
bool existsNotFolder(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// What a PATH search finds under `name`: the first executable file.
std::optional<std::string> lookPath(const std::string& name) {
  const char* env = std::getenv("PATH");
  if (!env) return std::nullopt;
  std::string_view rest(env);
  // An empty PATH entry means the current folder. With "/usr/bin::/opt" the loop tries /usr/bin,
  // then ".", then /opt; the end is checked after the candidate, so the last entry is tried too.
  for (;;) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    std::string candidate = core::path::join(dir.empty() ? "." : dir, name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

bool BrowserContext::ended() const { return conn_->ended(); }
pid_t BrowserContext::pid() const { return conn_->pid(); }

// Names stay unique because a repeated name overwrites its entry; chromeAllocatorOpts relies on
// this to replace defaults. Passing no value for a name that had one turns it back into a bare
// flag.
void Flags::set(const std::string& name, std::optional<std::string> value) {
  for (auto& e : entries_) {
    if (e.first == name) {
      e.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(name, std::move(value));
}

void Flags::off(const std::string& name) {
  std::erase_if(entries_, [&](const auto& e) { return e.first == name; });
}

std::vector<std::string> Flags::args() const {
  std::vector<std::string> out;
  for (const auto& [name, value] : entries_) out.push_back(value ? "--" + name + "=" + *value : "--" + name);
  return out;
}

void applyChromeProcAttr(core::PipedProcessOptions&) {}

AllocatorOptions chromeAllocatorOpts(const std::string& execPath, bool headlessNew,
                                     const std::string& userDataDir, bool captureOutput) {
  AllocatorOptions o;
  Flags& f = o.flags;
  // The standard automation set.
  f.set("no-first-run");
  f.set("no-default-browser-check");
  f.set("headless");
  f.set("hide-scrollbars");
  f.set("mute-audio");
  f.set("disable-background-networking");
  f.set("enable-features", "NetworkService,NetworkServiceInProcess");
  f.set("disable-background-timer-throttling");
  f.set("disable-backgrounding-occluded-windows");
  f.set("disable-breakpad");
  f.set("disable-client-side-phishing-detection");
  f.set("disable-default-apps");
  f.set("disable-dev-shm-usage");
  f.set("disable-extensions");
  f.set("disable-features", "site-per-process,Translate,BlinkGenPropertyTrees");
  f.set("disable-hang-monitor");
  f.set("disable-ipc-flooding-protection");
  f.set("disable-popup-blocking");
  f.set("disable-prompt-on-repost");
  f.set("disable-renderer-backgrounding");
  f.set("disable-sync");
  f.set("force-color-profile", "srgb");
  f.set("metrics-recording-only");
  f.set("safebrowsing-disable-auto-update");
  f.set("enable-automation");
  f.set("password-store", "basic");
  f.set("use-mock-keychain");
  // The engine's own.
  o.execPath = execPath;
  f.set("user-data-dir", userDataDir);
  // Replaces the bare "headless" set above but keeps its third place, so the arguments start
  // --no-first-run, --no-default-browser-check, --headless=new (or =true).
  f.set("headless", headlessNew ? "new" : "true");
  f.set("disable-gpu");
  f.set("disable-dev-shm-usage");
  f.set("no-first-run");
  f.set("no-default-browser-check");
  f.set("disable-extensions");
  f.set("disable-popup-blocking");
  // Has to come after the set above; an earlier off would be undone by it.
  f.off("disable-background-networking");
  // The whole value is replaced, not merged: names wanted from the first list have to be repeated
  // here, as site-per-process and Translate are.
  f.set("disable-features", "IsolateOrigins,site-per-process,Translate,MediaRouter,OptimizationHints");
  o.endpointWait = 30s;
  o.procAttr = applyChromeProcAttr;
  o.captureOutput = captureOutput;
  return o;
}

// The process id in the name keeps two running copies of the program out of one profile. Whatever
// error rundir::Cache gives is dropped in favour of the private temporary folder.
core::Result<std::string> chromeUserDataDir() {
  std::string name = fmt::format("chrome-{}", ::getpid());
  if (auto cache = rundir::Cache({name}); cache.ok()) return *cache;
  // A shared temporary folder under a predictable name could be made (or
  // linked) in advance by another user; this process's private one cannot.
  return core::privateTempDir(fmt::format("quarn-chrome-{}", ::getpid()));
}

std::vector<std::string> detectBrowserPaths() {
  std::vector<std::string> out = {
      "/usr/bin/google-chrome",
      "/usr/bin/google-chrome-stable",
      "/usr/bin/chromium",
      "/usr/bin/chromium-browser",
      "/usr/bin/microsoft-edge",
      "/usr/bin/microsoft-edge-stable",
      "/snap/bin/chromium",
      "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
      "/Applications/Microsoft Edge.app/Contents/MacOS/Microsoft Edge",
      "/Applications/Chromium.app/Contents/MacOS/Chromium",
  };
  for (const char* name : {"google-chrome", "google-chrome-stable", "chromium", "chromium-browser",
                           "microsoft-edge", "microsoft-edge-stable"}) {
    if (auto found = lookPath(name)) out.push_back(*found);
  }
  return out;
}

std::vector<std::string> uniqueExisting(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const std::string& raw : paths) {
    std::string p(core::text::trim(raw));
    // Duplicates are compared as trimmed text: " /usr/bin/chromium" and "/usr/bin/chromium" give
    // one entry, but two links to the same executable remain two.
    if (p.empty() || std::find(out.begin(), out.end(), p) != out.end()) continue;
    if (existsNotFolder(p)) out.push_back(std::move(p));
  }
  return out;
}

core::Result<Started> startChrome(const core::Context& ctx, const std::string& execPath, bool headlessNew,
                                  const EngineOptions& opts) {
  std::string dataDir = opts.userDataDir;
  if (dataDir.empty()) {
    auto d = chromeUserDataDir();
    if (!d.ok()) return d.error().wrap("初始化浏览器主进程失败: ");
    dataDir = *d;
  }
  AllocatorOptions a = chromeAllocatorOpts(execPath, headlessNew, dataDir, true);
  a.endpointWait = opts.endpointWait;
  if (opts.procAttr) a.procAttr = opts.procAttr;

  core::PipedProcessOptions p;
  p.argv.push_back(a.execPath);
  for (std::string& arg : a.flags.args()) p.argv.push_back(std::move(arg));
  p.argv.push_back("--remote-debugging-pipe");
  p.argv.push_back("about:blank");
  if (a.procAttr) a.procAttr(p);

  auto proc = core::startPipedProcess(p);
  if (!proc.ok()) return proc.error().wrap("初始化浏览器主进程失败: ");
  std::shared_ptr<internal::Conn> conn = internal::Conn::start(std::move(*proc));

  // The browser is ready when it answers on its pipe.
  core::Context wait = ctx.withTimeout(std::chrono::duration_cast<core::Context::Clock::duration>(a.endpointWait));
  auto version = conn->call(wait, "Browser.getVersion", nullptr);
  if (!version.ok()) {
    // Closing comes first: it kills the browser and wakes the reader, which collects the remaining
    // output and marks it done. Waiting on a browser that still runs could use up the two seconds.
    conn->close();
    conn->waitOutputEnd(2000ms);
    std::string out(core::text::trim(conn->output()));
    if (out.empty()) return version.error().wrap("初始化浏览器主进程失败: ");
    // The cause sits inside the text; its kind stays testable.
    const core::Error& cause = version.error();
    std::string text = cause.message() + "；浏览器输出：" + out.substr(0, kLaunchOutputBytes);
    core::Error inner = cause.kind() ? core::Error(*cause.kind(), std::move(text)) : core::Error(std::move(text));
    return inner.wrap("初始化浏览器主进程失败: ");
  }
  Started s;
  s.root = std::make_shared<BrowserContext>(conn);
  // With a pipe the root context and the allocation end together.
  s.cancelRoot = [conn] { conn->close(); };
  s.cancelAlloc = [conn] { conn->close(); };
  return s;
}

Engine::~Engine() {
  std::lock_guard lock(mu_);
  if (cancelRoot_) cancelRoot_();
  if (cancelAlloc_) cancelAlloc_();
}

std::string Engine::binPath() const {
  std::lock_guard lock(mu_);
  return binPath_;
}

std::vector<std::string> Engine::browserCandidatesLocked() {
  std::vector<std::string> all;
  // Before the first launch binPath_ is empty and uniqueExisting drops it. Later it leads the list
  // and its repeat among the detected paths is dropped, so a relaunch starts with the executable
  // that worked.
  all.push_back(binPath_);
  for (std::string& p : opts_.detect ? opts_.detect() : detectBrowserPaths()) all.push_back(std::move(p));
  return uniqueExisting(all);
}

core::Result<std::shared_ptr<BrowserContext>> Engine::GetBrowserContext(const core::Context* ctx) {
  std::lock_guard lock(mu_);
  if (rootCtx_ && !rootCtx_->ended()) return rootCtx_;
  std::vector<std::string> candidates = browserCandidatesLocked();
  if (candidates.empty()) return core::Error(std::string(kNoBrowserText) + "（请安装 Chrome 或 Edge 浏览器）");
  core::Context launchCtx = ctx ? *ctx : core::Context::background();
  std::optional<core::Error> last;
  for (const std::string& path : candidates) {
    // Each path is tried in both headless modes before the next one: candidates A and B give A
    // new, A true, B new, B true. With the default wait of 30 seconds each, that may hold mu_ for
    // about two minutes, and binPath() waits as long.
    for (bool headlessNew : {true, false}) {
      auto started = startChrome(launchCtx, path, headlessNew, opts_);
      if (!started.ok()) {
        last = started.error();
        continue;
      }
      // The browser that went away (if any) is done with; make sure of it.
      if (cancelAlloc_) cancelAlloc_();
      binPath_ = path;
      rootCtx_ = started->root;
      cancelRoot_ = started->cancelRoot;
      cancelAlloc_ = started->cancelAlloc;
      return rootCtx_;
    }
  }
  // The candidate list is not empty here and each path was tried, so last holds an error. The
  // members are unchanged, so binPath_ still leads the next attempt.
  return *last;
}

Engine& DefaultEngine() {
  // Never destroyed: its browser serves the program until the program ends.
  static Engine* e = new Engine;
  return *e;
}

}  // namespace tevako::browser
