// Escaping text for HTML.
#pragma once

#include <string>
#include <string_view>

namespace tevako::htmldom {

// `text` with the five characters that markup gives meaning escaped:
// "&" → "&amp;", "<" → "&lt;", ">" → "&gt;", '"' → "&#34;", "'" → "&#39;".
// Safe inside element content and inside quoted attribute values. Every
// other byte is copied as it is.
std::string escape(std::string_view text);

}  // namespace tevako::htmldom
