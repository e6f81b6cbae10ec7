#include "kernel/llm/mask.h"

#include <algorithm>

#include "core/json.h"
#include "core/regex.h"
#include "core/secret.h"
#include "core/text.h"

namespace tevako::kernel::llm {

namespace {

using core::json::Json;

// A key followed by ":" or "=" and its value; whether the key is a secret
// is asked of core::IsSecretKey (and of secretWord), so "max_tokens" or
// "keyword" stay readable. Quotes around the key and the value may be
// escaped ("{\"password\":\"x\"}", JSON inside a JSON string). A value
// stops at "&" so the rest of a query string survives, and at a backslash
// that escapes the closing quote; it takes a leading "Bearer " with it so
// the token after the scheme word is masked too.
const core::Pattern kKeyValue{
    R"re((?i)([a-z0-9_.-]+)(\\*['"])?\s*[:=]\s*(\\*['"])?((?:bearer\s+)?[^"',\s\]}&\\]+))re"};
// A secret key whose quoted value holds white space ("two words"), or whose
// value is quoted with escaped quotes (JSON inside a string): the value
// pattern above stops at the first blank or backslash and would leave the
// rest of the secret readable, so the whole quoted value goes first. The
// pattern above then masks its own mask again, which ends like any other
// quoted value it masks (`key: "******""`).
const core::Pattern kQuotedKeyValue{
    R"re((?i)([a-z0-9_.-]+)(\\*['"])?\s*[:=]\s*(?:"[^"\n]*\s[^"\n]*"|'[^'\n]*\s[^'\n]*'|\\+"(?:[^"\\\n]|\\+[^"\\\n])*\\+"))re"};
// A header line ("Cookie: a=1; session=…", "X-Service-Key: …"), also one
// inside a JSON string after an escaped line feed: a secret header's whole
// value goes, up to the end of its line or of the string.
const core::Pattern kHeaderLine{
    R"re((^|[\n"']|\\n)([ \t]*)([A-Za-z0-9-]+)[ \t]*:[ \t]*((?:[^\r\n"\\]|\\[^rn"\\])+))re"};
// A bearer token standing on its own ("curl -H 'Bearer sk-…'").
const core::Pattern kBearer{R"re((?i)\b(bearer\s+)[A-Za-z0-9._~+/=-]{8,})re"};
// The body of a secret parameter in the text tool-call form.
const core::Pattern kSecretParam{
    R"re((?i)(<parameter\s*=\s*(?:credentials|password|passwd|pwd|[a-z0-9_.-]*(?:token|secret|secret[_-]?key|api[_-]?key|authori[sz]ation))>)([\s\S]*?)(</parameter>))re"};

// Masks the values of secret keys at any depth.
void scrub(Json& v) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (core::IsSecretKey(it.key())) {
        *it = std::string(kMask);
      } else {
        scrub(*it);
      }
    }
  } else if (v.is_array()) {
    for (Json& e : v) scrub(e);
  }
}

}  // namespace

std::map<std::string, std::string> SanitizeArgs(std::string_view /*tool*/,
                                                const std::map<std::string, std::string>& args) {
  std::map<std::string, std::string> out = args;
  for (auto& [key, value] : out) {
    if (value.empty()) continue;
    if (key == "credentials") {
      value = MaskCredentials(value);
    } else if (core::IsSecretKey(key)) {
      value = std::string(kMask);
    }
  }
  return out;
}

std::string MaskCredentials(std::string_view value) {
  std::string_view v = core::text::trim(value);
  if (v.empty()) return "";
  if (v.front() == '{') {
    if (auto j = core::json::parse(v); j.ok() && j->is_object()) {
      scrub(*j);
      return core::json::write(*j);
    }
  }
  if (size_t colon = v.find(':'); colon != std::string_view::npos) {
    return std::string(core::text::trim(v.substr(0, colon))) + ":" + std::string(kMask);
  }
  return std::string(kMask);
}

namespace {

// A secret key by the program's one test, or a key holding a password or
// secret word inside a longer name ("db_password", "Client_SECRET").
bool secretWord(std::string_view key) {
  if (core::IsSecretKey(key)) return true;
  std::string lower = core::text::lowerAscii(key);
  for (std::string_view w : {"password", "passwd", "pwd", "credentials", "secret"}) {
    if (lower.find(w) != std::string::npos) return true;
  }
  return false;
}

std::string masked(std::string_view key) { return std::string(key) + ": \"" + std::string(kMask) + "\""; }

// Masks the values of secret keys. A pair whose key is no secret keeps its
// form, and the search goes on at its value, which may itself hold a pair
// ("note:password=x").
std::string maskKeyValues(std::string_view text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    auto m = core::find(kKeyValue, text.substr(at));
    if (!m) break;
    const std::string_view whole = (*m)[0];
    const size_t start = static_cast<size_t>(whole.data() - text.data());
    out.append(text.substr(at, start - at));
    if (secretWord((*m)[1])) {
      out += masked((*m)[1]);
      at = start + whole.size();
    } else {
      const size_t valueAt = static_cast<size_t>((*m)[4].data() - text.data());
      out.append(text.substr(start, valueAt - start));
      at = valueAt;
    }
  }
  out.append(text.substr(std::min(at, text.size())));
  return out;
}

}  // namespace

std::string SanitizeLog(std::string_view text) {
  if (text.empty()) return "";
  // A secret header keeps a bare mask here; the key-value pass below then
  // gives it the one masked form (quoting it here would be quoted again).
  std::string out = core::replaceAll(kHeaderLine, text, [](const core::Match& m) -> std::string {
    if (!secretWord(m[3])) return std::string(m[0]);
    return std::string(m[1]) + std::string(m[2]) + std::string(m[3]) + ": " + std::string(kMask);
  });
  out = core::replaceAll(kQuotedKeyValue, out, [](const core::Match& m) -> std::string {
    return secretWord(m[1]) ? masked(m[1]) : std::string(m[0]);
  });
  out = maskKeyValues(out);
  out = core::replaceAll(kBearer, out, R"(\1******)");
  return core::replaceAll(kSecretParam, out, R"(\1******\3)");
}

}  // namespace tevako::kernel::llm
