// Sanitizer settings of every test program. They are compiled into the
// program rather than passed through the environment, so a test run by hand
// or under a debugger behaves as it does under ctest. Programs that bring
// their own main() set their own.
extern "C" {
const char* __asan_default_options() { return "detect_leaks=1"; }
const char* __ubsan_default_options() { return "print_stacktrace=1"; }
}
