// Decoding the escapes that text arrives in from pages and URLs: HTML
// character references and URL percent escapes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tevako::core::text {

// Replaces named references (the HTML5 table, with ";" or in the legacy
// forms without it, "&ampx" being "&" + "x") and numeric ones (&#38;
// &#x26;, ";" optional) by their characters. Numbers 0x80–0x9F map as HTML5
// says (Windows-1252); 0, surrogates and numbers above U+10FFFF give U+FFFD.
// Anything that is not a reference stays as it was.
std::string htmlUnescape(std::string_view s);

// "%XX" becomes the byte XX; with `plusIsSpace` "+" becomes " " (query
// form), otherwise "+" stays (path form). nullopt when a "%" is not
// followed by two hexadecimal digits.
std::optional<std::string> urlUnescape(std::string_view s, bool plusIsSpace);

}  // namespace tevako::core::text
