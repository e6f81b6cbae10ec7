// A private desktop for programs that open windows: an X display of its own
// (xvfb-run -a), a session D-Bus of its own (dbus-run-session) and a window
// manager (openbox), so that windows behave as on a desktop and nothing
// reaches the developer's real one.
#pragma once

#include <functional>
#include <string>

namespace tevako::testing {

// Runs `body` inside a private desktop: unless this process already runs in
// one, the program runs itself again under xvfb-run and dbus-run-session
// and returns that run's exit status. When no display can be started, the
// body runs here without one and desktopMissing() says why. Listing the
// tests (--gtest_list_tests) needs no desktop and runs here.
int runInDesktopSession(int argc, char** argv, const std::function<int()>& body);

// Why this process has no display, or "" when it has one.
std::string desktopMissing();

// Why this process has no session bus, or "" when it has one.
std::string busMissing();

}  // namespace tevako::testing
