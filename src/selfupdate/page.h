// The update steps that answer the page and the start-up, apart from the
// application object: the application lends them its shell (context,
// events, quitting) and its way of making management clients.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "quib/client.h"
#include "selfupdate/update.h"

namespace tevako::selfupdate {

struct Host {
  // The shell's context; null while there is no window. Events are sent and
  // the shell is asked to quit only with one.
  const core::Context* shell = nullptr;
  // Sends a page event (name, payload as JSON text).
  std::function<void(std::string_view name, std::string_view payloadJson)> emit;
  // Asks the desktop shell to quit the application.
  std::function<void()> quit;
  // The management client of a centre base URL; null means quib::New.
  std::function<quib::Client(std::string_view baseURL)> client;
};

// How long the start-up check waits before asking, so the start-up itself
// is not slowed by it.
inline constexpr std::chrono::seconds kStartupCheckPause{8};

// The check of the settings menu: loads the centre configuration (its error
// is returned), refuses an empty centre base URL with
// "请先配置中心地址（center.json）", then runs Check with a 30 s deadline on
// the shell's context (a plain one without it). `out` as Check leaves it.
core::Status CheckOnDemand(const Host& host, CheckResult& out);

// The install the page asks for: only one runs at a time, and a call while
// one runs fails at once with "正在升级，请稍候". Loads the centre
// configuration like CheckOnDemand, runs Apply with the trimmed `version`
// under a 45 min deadline, writes the process log line, and — with a shell —
// sends "toast" {"key": "updateRestarting", "version"}, waits 300 ms so the
// page can show it and asks the shell to quit. Apply's error is returned as
// it is; the log line, toast and quit follow only a complete install.
core::Status ApplyFromPage(const Host& host, std::string_view version);

// The start-up check, run on a worker thread: waits `pause` on `job` (ending
// early when `job` ends), then checks with a 20 s deadline of its own and,
// with a shell, sends "update-available" {"currentVersion",
// "latestVersion", "filename", "sizeBytes"} when there is a newer version.
// Without a centre base URL or a readable installed version it asks
// nothing; every failure is silent.
void StartupCheck(const Host& host, const core::Context& job,
                  std::chrono::steady_clock::duration pause = kStartupCheckPause);

}  // namespace tevako::selfupdate
