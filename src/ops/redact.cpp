#include "ops/redact.h"

#include "core/json.h"
#include "core/regex.h"
#include "core/secret.h"
#include "core/text.h"

namespace tevako::ops {

namespace {

using core::json::Json;

constexpr std::string_view kMasked = "******";

// Compiled once at start-up; a bad pattern stops the program there.
const core::Pattern kPasswordPattern{R"re((?i)("(?:password|passwd|pwd)"\s*:\s*)"(?:[^"\\]|\\.)*")re"};
// Request bodies and replies carry secret keys as much as passwords; the
// key words are core's one secret-key test's.
const core::Pattern kSecretPattern{R"re((?i)(")re" + std::string(core::kSecretKeyWords) +
                                   R"re("\s*:\s*)"(?:[^"\\]|\\.)*")re"};

// Replaces the value of every secret key, at any depth; true when that
// changed something.
bool scrub(Json& v) {
  bool changed = false;
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (core::IsSecretKey(it.key())) {
        if (!(it->is_string() && it->get_ref<const std::string&>() == kMasked)) {
          *it = std::string(kMasked);
          changed = true;
        }
      } else {
        changed |= scrub(*it);
      }
    }
  } else if (v.is_array()) {
    for (Json& e : v) changed |= scrub(e);
  }
  return changed;
}

bool mayHoldSecretKey(std::string_view lowered) {
  for (std::string_view w : {"password", "token", "secret", "api", "authori", "key", "cookie"}) {
    if (lowered.find(w) != std::string_view::npos) return true;
  }
  return false;
}

std::string redactJSONPasswords(std::string_view text) {
  std::string_view trimmed = core::text::trim(text);
  if (!mayHoldSecretKey(core::text::lowerAscii(trimmed))) return std::string(text);
  auto j = core::json::parse(trimmed);
  if (!j.ok() || !scrub(*j)) return std::string(text);
  core::json::numbersAsDouble(*j);
  return core::json::write(*j);
}

}  // namespace

std::string Redact(std::string_view text) {
  if (text.empty()) return {};
  std::string out = redactJSONPasswords(text);
  out = core::replaceAll(kPasswordPattern, out, R"(\1"******")");
  return core::replaceAll(kSecretPattern, out, R"(\1"******")");
}

}  // namespace tevako::ops
