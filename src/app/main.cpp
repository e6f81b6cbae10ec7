// Entry point of tevako: with "-sim" and a text on the command line, one
// chat turn without a window; otherwise the desktop window.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/sim.h"
#include "app/window.h"
#include "deskshell/assets.h"
#include "deskshell/shell.h"

namespace {

// Runs the window until the application quits. A failure is reported and
// ends the process with status 1, so that whatever started the program
// can tell that no window came up.
int runWindow() {
  using namespace tevako;
  auto assets = deskshell::Assets::embedded("dist");
  if (!assets.ok()) {
    std::fprintf(stderr, "界面资源无法读取: %s\n", assets.error().message().c_str());
    return 1;
  }
  // Page calls may still be running when the shell returns; the App they
  // use is never destroyed.
  static app::App* const application = new app::App();
  core::Status st = deskshell::run(app::windowOptions(*application, std::move(*assets)));
  if (!st.ok()) {
    std::fprintf(stderr, "启动失败: %s\n", st.error().message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (std::optional<std::string> text = tevako::app::simText(args)) {
    return tevako::app::runSim(*text, std::cout, std::cerr);
  }
  return runWindow();
}
