#include "kernel/llm/mask.h"

#include "core/json.h"
#include "core/regex.h"
#include "core/text.h"
#include "ops/redact.h"

namespace tevako::kernel::llm {

namespace {

using core::json::Json;

// A secret word followed by its value. The first alternative matches inside
// longer words ("client_secret", "db_password"); the second only whole keys
// named like tokens, secrets, API keys or authorisation, so "max_tokens" or
// "keyword" stay readable. A value stops at "&" so the rest of a query
// string survives, and takes a leading "Bearer " with it so the token after
// the scheme word is masked too.
const core::Pattern kSecretValue{
    R"re((?i)((?:password|passwd|pwd|credentials|secret)|[a-z0-9_.-]*(?:token|secret|secret[_-]?key|api[_-]?key|authori[sz]ation))['"]?\s*[:=]\s*['"]?((?:bearer\s+)?[^"',\s\]}&]+))re"};
// A secret key whose quoted value holds white space ("two words"): the
// value pattern below stops at the first blank and would leave the rest of
// the secret readable, so the whole quoted value goes first. The pattern
// below then masks its own mask again, which ends like any other quoted
// value it masks (`key: "******""`).
const core::Pattern kQuotedSecretValue{
    R"re((?i)((?:password|passwd|pwd|credentials|secret)|[a-z0-9_.-]*(?:token|secret|secret[_-]?key|api[_-]?key|authori[sz]ation))['"]?\s*[:=]\s*(?:"[^"\n]*\s[^"\n]*"|'[^'\n]*\s[^'\n]*'))re"};
// A bearer token standing on its own ("curl -H 'Bearer sk-…'").
const core::Pattern kBearer{R"re((?i)\b(bearer\s+)[A-Za-z0-9._~+/=-]{8,})re"};
// The body of a secret parameter in the text tool-call form.
const core::Pattern kSecretParam{
    R"re((?i)(<parameter\s*=\s*(?:credentials|password|passwd|pwd|[a-z0-9_.-]*(?:token|secret|secret[_-]?key|api[_-]?key|authori[sz]ation))>)([\s\S]*?)(</parameter>))re"};

// Masks the values of secret keys at any depth.
void scrub(Json& v) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (ops::IsSecretKey(it.key())) {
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
    } else if (ops::IsSecretKey(key)) {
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

std::string SanitizeLog(std::string_view text) {
  if (text.empty()) return "";
  std::string out = core::replaceAll(kQuotedSecretValue, text, R"(\1: "******")");
  out = core::replaceAll(kSecretValue, out, R"(\1: "******")");
  out = core::replaceAll(kBearer, out, R"(\1******)");
  return core::replaceAll(kSecretParam, out, R"(\1******\3)");
}

}  // namespace tevako::kernel::llm
