/*
 * Picks the proxy for a URL from environment variables and turns its text into an address to dial.
 * proxyFor tests the no-proxy list first, so an excluded host gets no proxy whatever the other
 * variables hold. proxyAddress then parses a non-empty choice and fills in a missing scheme or
 * port.
 */
#include "httpx/internal/proxy.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "core/text.h"

namespace tevako::httpx::internal {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// An empty lower-case variable counts as unset and falls through to the upper-case one.
std::string envEither(const char* lower, const char* upper) {
  std::string v = env(lower);
  return v.empty() ? env(upper) : v;
}

// Whether `host` lies in the range "addr/bits".
bool inCidr(const std::string& host, std::string_view range) {
  auto slash = range.find('/');
  std::string addr(range.substr(0, slash));
  unsigned char h[16];
  unsigned char a[16];
  int family = AF_INET;
  size_t len = 4;
  if (::inet_pton(AF_INET, host.c_str(), h) != 1) {
    if (::inet_pton(AF_INET6, host.c_str(), h) != 1) return false;
    family = AF_INET6;
    len = 16;
  }
  // Parsed in the host's family, so an IPv4 host never matches an IPv6 range or the reverse.
  if (::inet_pton(family, addr.c_str(), a) != 1) return false;
  // Without a "/bits" part all bits are compared, which makes a bare address an exact match.
  size_t bits = len * 8;
  if (slash != std::string_view::npos) {
    std::string b(range.substr(slash + 1));
    char* end = nullptr;
    unsigned long n = std::strtoul(b.c_str(), &end, 10);
    if (b.empty() || *end != '\0' || n > len * 8) return false;
    bits = n;
  }
  // For "/12" bits 0 to 11 are compared; the last is mask 0x10 of byte 1.
  for (size_t i = 0; i < bits; ++i) {
    unsigned mask = 0x80u >> (i % 8);
    if ((h[i / 8] & mask) != (a[i / 8] & mask)) return false;
  }
  return true;
}

}  // namespace

bool noProxyMatches(const std::string& list, const std::string& rawHost) {
  std::string host = core::text::lowerAscii(rawHost);
  if (!host.empty() && host.back() == '.') host.pop_back();
  std::string_view rest = list;
  while (!rest.empty()) {
    auto comma = rest.find_first_of(", ");
    std::string_view token = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (token.empty()) continue;
    if (token == "*") return true;
    // A token with a slash is only ever a range; if it doesn't match, it isn't tried as a name.
    if (token.find('/') != std::string_view::npos || inCidr(host, token)) {
      if (inCidr(host, token)) return true;
      continue;
    }
    std::string t = core::text::lowerAscii(token);
    if (t.front() == '.') t.erase(0, 1);
    if (!t.empty() && t.back() == '.') t.pop_back();
    if (t.empty()) continue;
    if (host == t) return true;
    // The dot check keeps matches on label borders: "example.com" covers "api.example.com" (index
    // 3 is a dot) but not "notexample.com" (index 2 is "t").
    if (host.size() > t.size() && host.compare(host.size() - t.size(), t.size(), t) == 0 &&
        host[host.size() - t.size() - 1] == '.')
      return true;
  }
  return false;
}

std::string proxyFor(const Url& target) {
  if (noProxyMatches(envEither("no_proxy", "NO_PROXY"), target.host)) return "";
  std::string p = target.scheme == "http" ? env("http_proxy") : envEither("https_proxy", "HTTPS_PROXY");
  if (p.empty()) p = envEither("all_proxy", "ALL_PROXY");
  return p;
}

core::Result<std::string> proxyAddress(const std::string& proxy) {
  std::string text = proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
  auto u = parseUrl(text);
  if (!u.ok()) return u.error().wrap("代理地址无效: ");
  if (u->host.empty()) return core::Error("代理地址无效: " + redactedURL(proxy));
  std::string port = u->port;
  if (port.empty()) port = u->scheme == "https" ? "443" : "1080";
  std::string host = u->host.find(':') != std::string::npos ? "[" + u->host + "]" : u->host;
  return host + ":" + port;
}

}  // namespace tevako::httpx::internal
