// The desktop tests run in a private desktop of their own (display, session
// bus, window manager); see support/desktop_session.h.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/desktop_session.h"

// Sanitizer settings built into this program, so that they hold however it
// is started (the variables of the environment still come on top).
extern "C" {
// Full stacks at every allocation: the suppressions below must see the
// library a block came from.
const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
// Blocks that GTK's font and script libraries keep for the life of the
// process (their caches) and that libraries allocate as they are loaded.
const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so.1\n"
         "leak:libpango-1.0.so.0\n"
         "leak:libpangoft2-1.0.so.0\n"
         "leak:libjavascriptcoregtk-4.1.so.0\n"
         "leak:_dl_init\n";
}
// JavaScriptCore is built without run-time type information; its shared
// pointers, released through this program's copy of the standard library's
// code, fail the sanitizer's type check though nothing is wrong.
const char* __ubsan_default_options() {
  return "print_stacktrace=1:suppressions=" TEVAKO_SOURCE_DIR "/tests/deskshell/ubsan.supp";
}
}

int main(int argc, char** argv) {
  return tevako::testing::runInDesktopSession(argc, argv, [&] {
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
  });
}
