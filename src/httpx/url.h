// URL parsing and escaping shared by the service clients.
//
// The parser splits an absolute or relative reference the way RFC 3986 reads
// it and checks what a request could not use: control characters and blanks
// anywhere, characters no host name may hold, and a port that is not all
// digits. It keeps the path and query as written, so a parsed URL is written
// back unchanged apart from the parts a caller replaces.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace tevako::httpx {

struct Url {
  std::string scheme;    // lower case; "" for a relative reference
  std::string userinfo;  // as written, without the "@"
  bool hasAuthority = false;  // "//" followed the scheme
  std::string host;      // as written (letter case kept); IPv6 without brackets
  std::string port;      // digits, or "" when none was given
  std::string rawPath;   // as written, still escaped
  bool hasQuery = false;  // a "?" was present (possibly with nothing after it)
  std::string rawQuery;  // as written, without the "?"
  std::string fragment;  // as written, without the "#"

  // The path with %XX escapes decoded ("+" stays "+").
  std::string path() const;
  // "host" or "host:port"; an IPv6 host in brackets.
  std::string hostPort() const;
  // scheme "://" hostPort() — the origin of an absolute URL.
  std::string origin() const;
  // The port in effect: the given one, else 80 for http and 443 for https,
  // else "".
  std::string effectivePort() const;
  // The whole URL written back.
  std::string toString() const;
};

// Parses `text`. Fails (with a message naming the fault) on control
// characters or blanks, a host with characters no host name may have, an
// unclosed "[" of an IPv6 host, or a port that is not all digits.
core::Result<Url> parseUrl(std::string_view text);

// `text` with the password in its user information written as "******"
// ("https://u:******@host/…"), everything else as written. A URL named in an
// error text or a log is named this way.
std::string redactedURL(std::string_view text);

// True when the path of `u` has a "." or ".." segment, also when spelled
// with %2E or set apart by an escaped "/" (%2F): a request for it would
// reach another resource than its path names once a client or a server
// resolves the segment.
bool hasDotSegment(const Url& u);

// True when `host` (a URL's host, IPv6 without brackets) names this machine:
// "localhost" or a name under ".localhost", an address of 127.0.0.0/8, or
// ::1. Letter case does not matter.
bool isLoopbackHost(std::string_view host);

// `id` escaped as one path segment (pathEscape). Fails, before anything is
// sent, for an id that holds "/" or is "." or "..": a server that decodes
// "%2F" before routing would read it as several segments and act on
// another path. `what` names the id in the error ("站点 ID" → "站点 ID 无效：…").
core::Result<std::string> pathSegment(std::string_view what, std::string_view id);

// Same scheme, host (both compared without letter case) and effective port.
bool sameOrigin(const Url& a, const Url& b);

// Escapes for a query component: letters, digits and "-_.~" stay, a blank
// becomes "+", every other byte %XX.
std::string queryEscape(std::string_view s);
// Escapes for one path segment: letters, digits, "-_.~" and "$&+:=@" stay,
// every other byte (the "/" too) becomes %XX.
std::string pathEscape(std::string_view s);

// Query parameters by key (sorted), each with its values in order.
using Query = std::map<std::string, std::vector<std::string>>;
// Splits "a=1&b=2&a=3"; pairs that do not decode, or that hold ";", are
// skipped; a key without "=" has the value "".
Query parseQuery(std::string_view raw);
// "k=v&…" with keys in sorted order and each key's values in their order.
std::string encodeQuery(const Query& q);
// The first value of `key`, or "" when there is none.
std::string firstValue(const Query& q, const std::string& key);

}  // namespace tevako::httpx
