/*
 * Loads pages through one libcurl easy handle, whose in-memory cookie store carries over from load
 * to load. Each pass of open points the handle at fresh buffers, performs the request with its
 * redirects, and loads again while the final response carries a Refresh header. One mutex guards
 * both the handle and the list of URLs.
 */
#include "support/fake_browser.h"

#include <curl/curl.h>
#include <strings.h>

#include <stdexcept>
#include <thread>

#include "support/test_ca.h"

namespace tevako::testing {

namespace {

// A return value other than the full byte count would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

struct Heads {
  bool refresh = false;
};

size_t header(char* data, size_t size, size_t count, void* out) {
  std::string line(data, size * count);
  // Each response in a redirect chain begins with its own status line, so clearing here leaves
  // only the last response's answer.
  if (line.rfind("HTTP/", 0) == 0) static_cast<Heads*>(out)->refresh = false;
  if (line.size() >= 8 && strncasecmp(line.c_str(), "Refresh:", 8) == 0) static_cast<Heads*>(out)->refresh = true;
  return size * count;
}

}  // namespace

FakeBrowser::FakeBrowser() {
  curl_ = curl_easy_init();
  if (!curl_) throw std::runtime_error("fake browser: curl_easy_init failed");
  CURL* c = static_cast<CURL*>(curl_);
  curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");  // cookies in memory
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 20L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
  // An empty string also makes libcurl ignore proxy environment variables.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_CAINFO, testCa().caCertPath.c_str());
}

FakeBrowser::~FakeBrowser() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

BrowsedPage FakeBrowser::open(const std::string& url, int refreshes) {
  for (int i = 0;; ++i) {
    BrowsedPage page;
    Heads heads;
    {
      // Held for one load but not for the pause, so other threads can load in between.
      std::lock_guard lk(mu_);
      CURL* c = static_cast<CURL*>(curl_);
      char err[CURL_ERROR_SIZE] = {};
      curl_easy_setopt(c, CURLOPT_URL, url.c_str());
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
      // The handle keeps these pointers to this pass's locals, so they are set again before every
      // transfer.
      curl_easy_setopt(c, CURLOPT_ERRORBUFFER, err);
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
      curl_easy_setopt(c, CURLOPT_WRITEDATA, &page.body);
      curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, header);
      curl_easy_setopt(c, CURLOPT_HEADERDATA, &heads);
      visited_.push_back(url);
      CURLcode rc = curl_easy_perform(c);
      if (rc != CURLE_OK) page.error = err[0] ? err : curl_easy_strerror(rc);
      curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &page.status);
      char* last = nullptr;
      curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &last);
      if (last) page.url = last;
      if (last && page.url != url) visited_.push_back(page.url);
    }
    // With refreshes at 2, the third load (i is 2) is returned even if it asks again.
    if (!heads.refresh || !page.error.empty() || i >= refreshes) return page;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a browser waits before it refreshes
  }
}

std::vector<std::string> FakeBrowser::visited() const {
  std::lock_guard lk(mu_);
  return visited_;
}

}  // namespace tevako::testing
