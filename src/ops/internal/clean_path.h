// Lexical cleaning of site-relative paths.
#pragma once

#include <string>
#include <string_view>

namespace tevako::ops::internal {

// `p` cleaned lexically, "/"-separated: repeated separators and "."
// elements removed, ".." elements resolved against the element before them,
// no trailing separator. A relative path that climbs above its start keeps
// its leading ".." elements; a rooted path stays rooted ("/.." is "/");
// an empty result is ".".
std::string cleanPath(std::string_view p);

// True when a cleaned path would leave the folder it is joined to: it is
// rooted, or it is ".." or begins "../".
bool escapes(std::string_view cleaned);

}  // namespace tevako::ops::internal
