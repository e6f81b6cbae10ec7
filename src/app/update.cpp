// Self-update as page calls: the installed version, the check of the
// settings menu, the install, and the check queued at start-up. The work
// itself is the selfupdate package's; the application lends it its shell.
#include "app/app.h"
#include "selfupdate/page.h"
#include "selfupdate/version.h"

namespace tevako::app {

namespace {

// The application's shell as the update steps use it. The shell's context
// is the application's while a shell is kept.
selfupdate::Host hostOf(App& app, const std::function<quib::Client(std::string_view)>& client) {
  selfupdate::Host host;
  std::shared_ptr<deskshell::Shell> sh = app.shell();
  if (sh) {
    host.shell = &app.context();
    host.emit = [&app](std::string_view name, std::string_view payload) { app.emit(name, payload); };
    host.quit = [sh] { sh->quit(); };
  }
  host.client = client;
  return host;
}

}  // namespace

std::string App::AppVersion() { return selfupdate::ReadLocal().valueOr(""); }

core::Result<selfupdate::CheckResult> App::CheckForUpdate() {
  selfupdate::CheckResult out;
  TEVAKO_RETURN_IF_ERROR(selfupdate::CheckOnDemand(hostOf(*this, seams_.managementClient), out));
  return out;
}

core::Status App::ApplyUpdate(const std::string& version) {
  return selfupdate::ApplyFromPage(hostOf(*this, seams_.managementClient), version);
}

void App::kickUpdateCheck() {
  // The job holds a worker thread through its pause: it is queued once per
  // run, and the pause keeps the start-up's own work first.
  background().Go([this] {
    selfupdate::StartupCheck(hostOf(*this, seams_.managementClient), context(), seams_.updateCheckPause);
  });
}

}  // namespace tevako::app
