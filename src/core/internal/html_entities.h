// The named character references of HTML5, for the unescaping in
// core/unescape.h.
#pragma once

#include <string_view>

namespace tevako::core::internal {

// The characters of a named reference, given without the leading "&" and
// with the trailing ";" where the name has one ("amp;" and the legacy
// "amp"); null when `name` is not one. The result is UTF-8, one or two code
// points, and a static string. Lookup is a binary search.
const char* htmlEntity(std::string_view name);

}  // namespace tevako::core::internal
