#include "support/desktop_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace tevako::testing {

namespace {

constexpr const char* kInside = "TEVAKO_DESKTOP_SESSION";   // set in the wrapped run
constexpr const char* kMarker = "TEVAKO_DESKTOP_MARKER";    // file the wrapped run creates first
constexpr const char* kMissing = "TEVAKO_DESKTOP_MISSING";  // why there is no display

bool onPath(const char* prog) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (!dir.empty() && ::access((dir + "/" + prog).c_str(), X_OK) == 0) return true;
  }
  return false;
}

int spawnAndWait(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Starts openbox and waits (bounded) until it has announced itself on the
// root window; without it, maximising and moving windows do nothing.
void startWindowManager() {
  if (!onPath("openbox")) return;
  std::vector<std::string> args = {"openbox", "--sm-disable"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "openbox", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &n,
                                    &after, &data) == Success &&
                 n == 1;
    if (data) XFree(data);
    if (found) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XCloseDisplay(d);
}

// A display number for this program's own server. xvfb-run -a takes the
// first free number, so test programs started together took the same one:
// the second server failed to start and its tests ran against the first
// one's display, which refused them. Searching from a number drawn from the
// process id keeps programs started together apart.
std::string freeDisplayNumber() {
  constexpr int kSpan = 30000;
  const int start = static_cast<int>(::getpid() % kSpan);
  std::error_code ec;
  for (int i = 0; i < kSpan; ++i) {
    const std::string n = std::to_string(1000 + (start + i) % kSpan);
    if (!std::filesystem::exists("/tmp/.X" + n + "-lock", ec) &&
        !std::filesystem::exists("/tmp/.X11-unix/X" + n, ec)) {
      return n;
    }
  }
  return std::to_string(1000 + start);
}

}  // namespace

int runInDesktopSession(int argc, char** argv, const std::function<int()>& body) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--gtest_list_tests") return body();
  }
  if (const char* inside = std::getenv(kInside); inside && std::string_view(inside) == "1") {
    if (const char* marker = std::getenv(kMarker)) {
      int fd = ::open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd >= 0) ::close(fd);
    }
    // No accessibility bus: nothing here reads it, and starting it costs
    // every window a round of D-Bus activation.
    ::setenv("NO_AT_BRIDGE", "1", 0);
    startWindowManager();
    return body();
  }

  std::string why;
  if (!onPath("xvfb-run") || !onPath("xauth")) {
    why = "xvfb-run (packages xvfb, xauth) is not installed";
  } else if (!onPath("dbus-run-session")) {
    why = "dbus-run-session (package dbus) is not installed";
  } else {
    namespace fs = std::filesystem;
    fs::path marker = fs::temp_directory_path() / ("tevako-desktop-" + std::to_string(::getpid()));
    fs::remove(marker);
    ::setenv(kInside, "1", 1);
    ::setenv(kMarker, marker.c_str(), 1);
    // The program's own path: "/proc/self/exe" would name whichever program
    // reads it, and the wrappers exec each other first.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args = {"xvfb-run", "-n", freeDisplayNumber(), "-s", "-screen 0 1600x1000x24 -nolisten tcp",
                                     "dbus-run-session", "--", self};
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    int status = spawnAndWait(args);
    ::unsetenv(kInside);
    ::unsetenv(kMarker);
    std::error_code ec;
    bool ran = fs::exists(marker, ec);
    fs::remove(marker, ec);
    if (ran) return status;
    why = "xvfb-run could not start a display (exit status " + std::to_string(status) + ")";
  }
  ::setenv(kMissing, why.c_str(), 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  return body();
}

std::string desktopMissing() {
  if (const char* why = std::getenv(kMissing)) return why;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return "DISPLAY is not set";
  return "";
}

std::string busMissing() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) return "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)";
  return "";
}

}  // namespace tevako::testing
