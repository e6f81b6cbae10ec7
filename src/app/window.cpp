/*
 * Fills the options a shell is started from: fixed window settings, the moved-in assets, and two
 * ties to the App, its bound methods and its start-up callback.
 */
#include "app/window.h"

#include <utility>

namespace tevako::app {

deskshell::Options windowOptions(App& app, deskshell::Assets assets) {
  deskshell::Options o;
  o.title = "管理运营端";
  o.width = 1280;
  o.height = 800;
  o.frameless = true;
  o.startMaximised = true;
  o.hideOnClose = true;
  o.background = deskshell::Rgba{24, 25, 28, 255};
  o.assets = std::move(assets);
  o.bindings = deskshell::Bindings("App");
  app.bindMethods(o.bindings);
  o.onStartup = [&app](std::shared_ptr<deskshell::Shell> shell) { app.startup(std::move(shell)); };
  return o;
}

}  // namespace tevako::app
