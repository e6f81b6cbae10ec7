// A stand-in for the system browser in sign-in tests: it loads pages the way
// a browser would (following every redirect, keeping cookies, coming back
// when a page asks to be refreshed) and records where it went.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace tevako::testing {

struct BrowsedPage {
  long status = 0;
  std::string url;   // where the browser ended up
  std::string body;
  std::string error;  // the transport's error, when the load failed
};

class FakeBrowser {
 public:
  // Trusts the test CA; cookies live as long as the browser.
  FakeBrowser();
  ~FakeBrowser();
  FakeBrowser(const FakeBrowser&) = delete;
  FakeBrowser& operator=(const FakeBrowser&) = delete;

  // Loads `url`, following redirects; a page with a "Refresh" header is
  // loaded again (up to `refreshes` times, after a short pause) until it
  // stops asking. Thread-safe.
  BrowsedPage open(const std::string& url, int refreshes = 100);

  // Every URL requested so far, redirects included.
  std::vector<std::string> visited() const;

 private:
  mutable std::mutex mu_;
  void* curl_;                        // the one handle: it keeps the cookies; guarded by mu_
  std::vector<std::string> visited_;  // guarded by mu_
};

}  // namespace tevako::testing
