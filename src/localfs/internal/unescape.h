// Decoding of the escapes that paths arrive in: HTML character references
// and URL percent escapes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tevako::localfs::internal {

// Replaces named references (HTML5 table, with ";" or the legacy forms
// without it) and numeric ones (&#38; &#x26;, ";" optional) by their
// characters. Numbers 0x80–0x9F map as HTML5 says (Windows-1252); 0,
// surrogates and numbers above U+10FFFF give U+FFFD. Anything that is not a
// reference stays as it was.
std::string htmlUnescape(std::string_view s);

// "%XX" becomes the byte XX; with `plusIsSpace` "+" becomes " " (query
// form), otherwise "+" stays. nullopt when a "%" is not followed by two
// hexadecimal digits.
std::optional<std::string> urlUnescape(std::string_view s, bool plusIsSpace);

}  // namespace tevako::localfs::internal
