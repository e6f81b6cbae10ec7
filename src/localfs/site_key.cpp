// The folder name of a site, from its origin URL.
#include <optional>

#include "core/text.h"
#include "localfs/store.h"

namespace tevako::localfs {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ASCII characters a URL's host may carry as they are.
bool hostChar(char c) {
  if (isAlpha(c) || isDigit(c)) return true;
  return std::string_view("-_.~!$&'()*+,;=:[]<>\"").find(c) != std::string_view::npos;
}

// The host of a host[:port] text, unescaped, or nullopt when it is no valid
// host: a bad character, an escape of a plain ASCII character other than
// "%", or a port that is not all digits.
std::optional<std::string> parseHost(std::string_view h) {
  std::string_view port;
  if (!h.empty() && h[0] == '[') {
    size_t close = h.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    port = h.substr(close + 1);
    if (!port.empty() && port[0] != ':') return std::nullopt;
  } else if (size_t colon = h.rfind(':'); colon != std::string_view::npos) {
    port = h.substr(colon);
  }
  for (size_t i = 1; i < port.size(); ++i) {
    if (!isDigit(port[i])) return std::nullopt;
  }
  std::string out;
  for (size_t i = 0; i < h.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(h[i]);
    if (c == '%') {
      if (i + 2 >= h.size()) return std::nullopt;
      int hi = hexValue(h[i + 1]), lo = hexValue(h[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      if (hi < 8 && h.substr(i, 3) != "%25") return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c >= 0x80 || hostChar(static_cast<char>(c))) {
      out.push_back(static_cast<char>(c));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// The host part (port included) of an origin URL; "" when it has none or
// does not parse.
std::string hostOf(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "";
  }
  if (size_t hash = s.find('#'); hash != std::string_view::npos) s = s.substr(0, hash);
  std::string_view rest = s;
  // A scheme is letters, digits, "+", "-" and "." after a first letter, then ":".
  if (!s.empty() && isAlpha(s[0])) {
    size_t i = 1;
    while (i < s.size() && (isAlpha(s[i]) || isDigit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
    if (i < s.size() && s[i] == ':') rest = s.substr(i + 1);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  if (rest.substr(0, 2) != "//" || rest.substr(0, 3) == "///") return "";
  std::string_view authority = rest.substr(2);
  if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
    authority = authority.substr(0, slash);
  }
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  return parseHost(authority).value_or("");
}

}  // namespace

std::string siteKey(std::string_view origin) {
  std::string key = hostOf(core::text::trim(origin));
  for (char& c : key) {
    if (c == ' ' || c == '/' || c == ':' || c == '\\') c = '_';
  }
  // The key names a folder under "sites": a host of "." or ".." would name
  // "sites" itself or the run folder.
  if (key.empty() || key == "." || key == "..") return "local";
  return key;
}

}  // namespace tevako::localfs
