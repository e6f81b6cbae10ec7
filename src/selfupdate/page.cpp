/*
 * Connects the update logic to the page and to the start-up. Each entry point loads the centre
 * configuration anew, builds a client through the host and runs Check or Apply under a deadline.
 * The two calls from the page return their errors for display, whereas the start-up check drops
 * them. The host's shell pointer decides both the parent context and whether events are sent.
 */
#include "selfupdate/page.h"

#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "center/config.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "selfupdate/version.h"

namespace tevako::selfupdate {

using namespace std::chrono_literals;

namespace {

// Only ever tried: a second install must not queue behind the first.
std::mutex updateLock;

quib::Client clientOf(const Host& host, std::string_view baseURL) {
  return host.client ? host.client(baseURL) : quib::New(baseURL);
}

core::Result<std::string> centerBaseURL() {
  TEVAKO_ASSIGN_OR_RETURN(center::Config cfg, center::Load());
  cfg = cfg.Normalize();
  if (!cfg.HasCenter()) return core::Error("请先配置中心地址（center.json）");
  return cfg.CenterBaseURL;
}

core::Context baseContext(const Host& host) { return host.shell ? *host.shell : core::Context::background(); }

}  // namespace

core::Status CheckOnDemand(const Host& host, CheckResult& out) {
  // Cleared before the configuration is loaded, so a failure there does not leave an earlier
  // answer in `out`.
  out = CheckResult{};
  TEVAKO_ASSIGN_OR_RETURN(const std::string base, centerBaseURL());
  const core::Context ctx = baseContext(host).withTimeout(30s);
  return Check(ctx, clientOf(host, base), out);
}

core::Status ApplyFromPage(const Host& host, std::string_view version) {
  // The lock is held until the function returns, through the toast and the request to quit, so no
  // second install can slip in before the restart.
  std::unique_lock<std::mutex> held(updateLock, std::try_to_lock);
  if (!held.owns_lock()) return core::Error("正在升级，请稍候");
  TEVAKO_ASSIGN_OR_RETURN(const std::string base, centerBaseURL());
  const core::Context ctx = baseContext(host).withTimeout(45min);
  std::string installed;
  TEVAKO_RETURN_IF_ERROR(Apply(ctx, clientOf(host, base), core::text::trim(version), installed));
  core::logStep("", "升级", fmt::format("已升级到 {}，准备重启", installed));
  if (host.shell) {
    core::json::OrderedJson toast;
    toast["key"] = "updateRestarting";
    toast["version"] = installed;
    // `emit` and `quit` are tested separately because an empty std::function throws when called.
    if (host.emit) host.emit("toast", core::json::write(toast));
    // The new program is already running; the page gets a moment to show
    // the toast before this one goes.
    std::this_thread::sleep_for(300ms);
    if (host.quit) host.quit();
  }
  return core::okStatus();
}

void StartupCheck(const Host& host, const core::Context& job, std::chrono::steady_clock::duration pause) {
  // A pause of zero or less skips the wait altogether; a wait cut short by `job` ends the check
  // before anything is loaded.
  if (pause > pause.zero() && !job.sleepFor(pause)) return;
  auto cfg = center::Load();
  if (!cfg.ok()) return;
  const center::Config normal = cfg->Normalize();
  if (!normal.HasCenter()) return;
  if (!ReadLocal().ok()) return;
  CheckResult result;
  // This context does not descend from `job`, which governs the pause alone; the 20 s limit is
  // what bounds the request.
  const core::Context ctx = core::Context::background().withTimeout(20s);
  if (!Check(ctx, clientOf(host, normal.CenterBaseURL), result).ok()) return;
  if (!result.hasUpdate || !host.shell || !host.emit) return;
  core::json::OrderedJson payload;
  payload["currentVersion"] = result.currentVersion;
  payload["latestVersion"] = result.latestVersion;
  payload["filename"] = result.filename;
  payload["sizeBytes"] = result.sizeBytes;
  host.emit("update-available", core::json::write(payload));
}

}  // namespace tevako::selfupdate
