// The proxy of a request, taken from the environment by curl's rules, so the
// dialer can reach the same host that curl will talk to.
#pragma once

#include <string>

#include "httpx/url.h"

namespace tevako::httpx::internal {

// The proxy for `target` ("" for none): "no_proxy"/"NO_PROXY" first (a "*"
// or a list of host suffixes, IP addresses and CIDR ranges); then
// "http_proxy" for http (lower case only, as curl reads it), "https_proxy"
// or "HTTPS_PROXY" for https; then "all_proxy" or "ALL_PROXY".
std::string proxyFor(const Url& target);

// True when `host` is excluded by the no-proxy list `list`.
bool noProxyMatches(const std::string& list, const std::string& host);

// The host and port to connect to for `proxy` ("host:port", an IPv6 host in
// brackets): a proxy without a scheme is an http proxy; one without a port
// uses 443 for an https proxy, else 1080, as curl does.
core::Result<std::string> proxyAddress(const std::string& proxy);

}  // namespace tevako::httpx::internal
