// Masking of secrets in texts the ledger archives.
#pragma once

#include <string>
#include <string_view>

namespace tevako::ops {

// `text` with the values of secret-bearing keys replaced by "******":
// password keys ("password", "passwd", "pwd", any case), and keys named
// like tokens, secrets, API keys or authorisation ("access_token",
// "client_secret", "x-api-key", "Authorization", any case).
//
// A JSON text that holds such a key (a password key only when "password"
// occurs in it) and needs a change is re-encoded compactly, keys sorted,
// numbers as double-precision values; every other text keeps its form, and
// then every quoted secret key followed by ":" and a quoted string gets
// "******" as its string in place. Never fails.
std::string Redact(std::string_view text);

}  // namespace tevako::ops
