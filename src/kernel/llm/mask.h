// Credential masking for trace logs, call records and tool reports: a
// password, token, API key or other secret never reaches a log or a model
// in the clear. The mask is "******". Pure functions; safe on any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace tevako::kernel::llm {

inline constexpr std::string_view kMask = "******";

// A copy of `args` in which a non-empty "credentials" value becomes
// MaskCredentials of itself, and a non-empty "password" value or the value
// of a key named like a secret (core::IsSecretKey: "access_token",
// "api_key", "Authorization", …) becomes "******". Empty values and other
// keys are left alone. `tool` is not consulted.
std::map<std::string, std::string> SanitizeArgs(std::string_view tool,
                                                const std::map<std::string, std::string>& args);

// One credentials value with its secret masked. Trimmed; "" stays "". A JSON
// object has the values of its password and secret-named keys (at any
// depth) masked and is re-encoded compactly with keys in ascending order. A
// "user:secret" value keeps the trimmed user name: "user:******". Anything
// else becomes "******".
std::string MaskCredentials(std::string_view value);

// Free text with secrets masked: every key that holds "password",
// "passwd", "pwd", "credentials" or "secret" (any case) or is a secret key
// by core::IsSecretKey, followed by an optional quote, ":" or "=" and a
// value, becomes that key + ": \"******\"" (a value ends at a quote, ",",
// white space, "]", "}", "&" or a backslash, and a leading "Bearer " belongs
// to it; a quoted value holding blanks, or one quoted with escaped quotes as
// JSON inside a JSON string is, goes whole); a header line of such a name
// ("Cookie: …", "X-Service-Key: …", also after an escaped "\n") loses its
// whole value; every other "Bearer <token>" becomes "Bearer ******"; and the
// body of a password or credentials parameter written in the text
// tool-call form is replaced by "******".
std::string SanitizeLog(std::string_view text);

}  // namespace tevako::kernel::llm
