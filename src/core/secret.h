// The one test of what counts as a secret key, shared by every masker of the
// program (the ledger's archive redaction, the model client's log and call
// masking) so that they agree on what must never be kept in the clear.
#pragma once

#include <string_view>

namespace tevako::core {

// The key words of a secret key as an RE2 pattern without flags (callers
// add "(?i)"): keys named like tokens, secrets, API, access or private keys
// and authorisation, cookies, and "X-…-Key" headers.
inline constexpr std::string_view kSecretKeyWords =
    R"re((?:[a-z0-9_.-]*(?:token|secret|secret[_-]?key|api[_-]?key|access[_-]?key|private[_-]?key|authori[sz]ation)|(?:set-)?cookie|x-[a-z0-9_.-]*-key))re";

// True for a password key ("password", "passwd", "pwd", any case) or a whole
// key matching kSecretKeyWords ("access_token", "client_secret",
// "x-api-key", "aws_secret_access_key", "private_key", "Authorization",
// "Cookie", "X-Service-Key", any case). "max_tokens", "keyword" and
// "monkey" are not secret keys.
bool IsSecretKey(std::string_view key);

}  // namespace tevako::core
