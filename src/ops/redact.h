// Masking of secrets in texts the ledger archives.
#pragma once

#include <string>
#include <string_view>

namespace tevako::ops {

// `text` with the values of secret-bearing keys replaced by "******":
// password keys ("password", "passwd", "pwd", any case), and keys named
// like tokens, secrets, API, access or private keys, authorisation or
// cookies ("access_token", "client_secret", "x-api-key",
// "aws_secret_access_key", "private_key", "Authorization", "Cookie",
// "X-Service-Key", any case).
//
// A text in which "password", "token", "secret", "api", "authori", "key" or
// "cookie" occurs
// (any case) and which parses as JSON has every such key's value masked,
// whatever its type; when that changes something the JSON is re-encoded
// compactly, keys sorted, numbers as double-precision values. Every other
// text keeps its form. Then every quoted secret key followed by ":" and a
// quoted string gets "******" as its string in place, which also reaches
// texts that are not JSON. Never fails.
std::string Redact(std::string_view text);

}  // namespace tevako::ops
