// What long-term memory may keep of a user's text. Facts, route samples and
// experience records are stored for good, so a text that names a credential
// is not kept at all, and phone numbers, e-mail addresses, keys and
// token-like strings are masked. Pure functions; safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace tevako::kernel::memory {

// True when the text names a credential (密码, 口令, 密钥, 验证码, token,
// password, passwd, secret, api key; any case) or holds a phone number,
// an e-mail address, an "sk-" key, a bearer token or a run of 32 or more
// token characters.
bool Private(std::string_view text);

// "" when the text names a credential. Otherwise the text with, in this
// order and each on the result of the one before, mainland mobile numbers,
// e-mail addresses, "sk-" keys, "Bearer …" tokens and runs of 32 or more
// ASCII letters, digits, "_" or "-" replaced by "***".
std::string Mask(std::string_view text);

}  // namespace tevako::kernel::memory
