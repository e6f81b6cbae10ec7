// Base64, SHA-256 and secure random bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tevako::core {

// The four Base64 forms of RFC 4648: the standard alphabet ("+/") or the
// URL-safe one ("-_"), each with "=" padding or without ("raw").
enum class Base64 {
  kStd,     // standard alphabet, padded
  kRawStd,  // standard alphabet, no padding
  kUrl,     // URL-safe alphabet, padded
  kRawUrl,  // URL-safe alphabet, no padding
};

// The Base64 text of `bytes` in `form`. Never fails.
std::string base64Encode(std::string_view bytes, Base64 form = Base64::kStd);

// Decodes `text` in exactly `form`: any character outside the form's
// alphabet (line breaks and blanks included), padding where the form has
// none or missing or misplaced padding where it has some, a length no
// encoding produces, and unused trailing bits that are not zero are errors
// of kind kBadBase64 naming the offending byte offset.
inline constexpr ErrorKind kBadBase64{"illegal base64 data"};
Result<std::string> base64Decode(std::string_view text, Base64 form = Base64::kStd);

// The 32-byte SHA-256 digest of `bytes`.
std::string sha256(std::string_view bytes);
// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

// `n` bytes from OpenSSL's cryptographically secure generator; an error when
// the generator fails (it is never silently weaker).
Result<std::string> randomBytes(size_t n);

}  // namespace tevako::core
