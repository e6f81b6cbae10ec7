// The desktop tests run in a private desktop of their own (display, session
// bus, window manager); see support/desktop_session.h.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/desktop_session.h"

int main(int argc, char** argv) {
  return tevako::testing::runInDesktopSession(argc, argv, [&] {
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
  });
}
