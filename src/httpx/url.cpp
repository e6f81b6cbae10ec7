#include "httpx/url.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/text.h"
#include "core/unescape.h"

namespace tevako::httpx {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '_' || c == '.' || c == '~'; }

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Characters a host may hold besides letters, digits and non-ASCII bytes:
// the unreserved marks, the sub-delimiters and "%" of an escaped name.
bool hostChar(char c) {
  if (static_cast<unsigned char>(c) >= 0x80) return true;
  if (isUnreserved(c)) return true;
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*':
    case '+': case ',': case ';': case '=': case '%':
      return true;
    default:
      return false;
  }
}

std::string escape(std::string_view s, bool (*keep)(char), bool spaceAsPlus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (keep(c)) {
      out += c;
    } else if (c == ' ' && spaceAsPlus) {
      out += '+';
    } else {
      auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

bool keepInQuery(char c) { return isUnreserved(c); }
bool keepInSegment(char c) {
  return isUnreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
}

core::Status parseAuthority(std::string_view auth, Url& u) {
  if (auto at = auth.rfind('@'); at != std::string_view::npos) {
    u.userinfo = std::string(auth.substr(0, at));
    auth.remove_prefix(at + 1);
  }
  std::string_view portPart;
  if (!auth.empty() && auth.front() == '[') {
    auto close = auth.find(']');
    if (close == std::string_view::npos) return core::Error("URL 的 IPv6 主机缺少 ]");
    u.host = std::string(auth.substr(1, close - 1));
    std::string_view rest = auth.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return core::Error(fmt::format("URL 的主机后有多余字符: {}", rest));
      portPart = rest.substr(1);
    }
    for (char c : u.host)
      if (!(isAlpha(c) || isDigit(c) || c == ':' || c == '.' || c == '%'))
        return core::Error("URL 的 IPv6 主机无效");
  } else {
    auto colon = auth.rfind(':');
    std::string_view host = auth;
    if (colon != std::string_view::npos) {
      host = auth.substr(0, colon);
      portPart = auth.substr(colon + 1);
    }
    for (char c : host)
      if (!hostChar(c)) return core::Error(fmt::format("URL 的主机名含有无效字符 '{}'", c));
    u.host = std::string(host);
  }
  for (char c : portPart)
    // The port text is not quoted: in "user:password/x@host" the password
    // is what sits in the port's place.
    if (!isDigit(c)) return core::Error("URL 的端口无效");
  u.port = std::string(portPart);
  return {};
}

}  // namespace

std::string Url::path() const {
  auto decoded = core::text::urlUnescape(rawPath, false);
  return decoded ? *decoded : rawPath;
}

std::string Url::hostPort() const {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (!port.empty()) h += ":" + port;
  return h;
}

std::string Url::origin() const { return scheme + "://" + hostPort(); }

std::string Url::effectivePort() const {
  if (!port.empty()) return port;
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  return "";
}

std::string Url::toString() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (hasAuthority) {
    out += "//";
    if (!userinfo.empty()) out += userinfo + "@";
    out += hostPort();
  }
  out += rawPath;
  if (hasQuery || !rawQuery.empty()) out += "?" + rawQuery;
  if (!fragment.empty()) out += "#" + fragment;
  return out;
}

core::Result<Url> parseUrl(std::string_view text) {
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return core::Error("URL 含有控制字符");
    if (c == ' ') return core::Error("URL 含有空格");
  }
  Url u;
  std::string_view rest = text;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  // A scheme is letters, digits, "+-." after a first letter, ending in ":".
  if (!rest.empty() && isAlpha(rest.front())) {
    size_t i = 1;
    while (i < rest.size() && (isAlpha(rest[i]) || isDigit(rest[i]) || rest[i] == '+' ||
                               rest[i] == '-' || rest[i] == '.'))
      ++i;
    if (i < rest.size() && rest[i] == ':') {
      u.scheme = lowerAscii(rest.substr(0, i));
      rest.remove_prefix(i + 1);
    }
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.hasQuery = true;
    u.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.substr(0, 2) == "//") {
    u.hasAuthority = true;
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    std::string_view auth = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    TEVAKO_RETURN_IF_ERROR(parseAuthority(auth, u));
  }
  u.rawPath = std::string(rest);
  return u;
}

std::string redactedURL(std::string_view text) {
  size_t scheme = text.find("://");
  if (scheme == std::string_view::npos) return std::string(text);
  size_t start = scheme + 3;
  size_t end = text.find_first_of("/?#", start);
  std::string_view authority = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) {
    // "user:pass/word@host" or "user:pass#x@host": a password holding "/"
    // or "#" ends the authority early and stands where the port would. When
    // that "port" is no port and an "@" follows, everything from the colon
    // to the last "@" before the real path may be the password.
    size_t colon = authority.find(':');
    if (colon == std::string_view::npos || end == std::string_view::npos) return std::string(text);
    std::string_view port = authority.substr(colon + 1);
    bool digits = std::all_of(port.begin(), port.end(), isDigit);
    size_t lastAt = text.rfind('@');
    if (digits || lastAt == std::string_view::npos || lastAt < end) return std::string(text);
    std::string out(text.substr(0, start + colon + 1));
    out += "******";
    out += text.substr(lastAt);
    return out;
  }
  size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, start + colon + 1));
  out += "******";
  out += text.substr(start + at);
  return out;
}

bool hasDotSegment(const Url& u) {
  std::string_view path = u.rawPath;
  // "%2E" reads as "." and "%2F" as "/": a server that decodes before it
  // routes sees "a%2F..%2F.." as "a/../..".
  std::string seg;
  auto dots = [&] { return seg == "." || seg == ".."; };
  for (size_t i = 0; i < path.size();) {
    if (path[i] == '/') {
      if (dots()) return true;
      seg.clear();
      ++i;
    } else if (path[i] == '%' && i + 2 < path.size() && path[i + 1] == '2' &&
               (path[i + 2] == 'e' || path[i + 2] == 'E')) {
      seg += '.';
      i += 3;
    } else if (path[i] == '%' && i + 2 < path.size() && path[i + 1] == '2' &&
               (path[i + 2] == 'f' || path[i + 2] == 'F')) {
      if (dots()) return true;
      seg.clear();
      i += 3;
    } else {
      seg += path[i++];
    }
  }
  return dots();
}

core::Result<std::string> pathSegment(std::string_view what, std::string_view id) {
  if (id == "." || id == ".." || id.find('/') != std::string_view::npos)
    return core::Error(fmt::format("{} 无效：不能含有 \"/\"，也不能是 \".\" 或 \"..\"", what));
  return pathEscape(id);
}

bool sameOrigin(const Url& a, const Url& b) {
  return a.scheme == b.scheme && lowerAscii(a.host) == lowerAscii(b.host) &&
         a.effectivePort() == b.effectivePort();
}

std::string queryEscape(std::string_view s) { return escape(s, keepInQuery, true); }
std::string pathEscape(std::string_view s) { return escape(s, keepInSegment, false); }

Query parseQuery(std::string_view raw) {
  Query q;
  while (!raw.empty()) {
    auto amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    auto eq = pair.find('=');
    auto key = core::text::urlUnescape(pair.substr(0, eq), true);
    auto value = core::text::urlUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    if (!key || !value) continue;
    q[*key].push_back(*value);
  }
  return q;
}

std::string encodeQuery(const Query& q) {
  std::string out;
  for (const auto& [key, values] : q) {
    for (const auto& v : values) {
      if (!out.empty()) out += '&';
      out += queryEscape(key) + "=" + queryEscape(v);
    }
  }
  return out;
}

std::string firstValue(const Query& q, const std::string& key) {
  auto it = q.find(key);
  return it == q.end() || it->second.empty() ? std::string() : it->second.front();
}

bool isLoopbackHost(std::string_view host) {
  const std::string h = core::text::lowerAscii(host);
  if (h == "localhost" || h.ends_with(".localhost")) return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

}  // namespace tevako::httpx
