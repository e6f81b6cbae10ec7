// Reading the path spellings that users, models and links type as paths
// inside a site folder: decoding, the lexical site path, and the one
// confinement of core/confine.h applied to it.
#pragma once

#include <string>
#include <string_view>

#include "core/confine.h"
#include "core/error.h"

namespace tevako::core {

// The site-relative form of a path as typed or linked: blanks and quotes
// trimmed, HTML references and URL escapes decoded, preview links
// ("…/file?rel=…") reduced to their path, backslashes made "/", query and
// fragment cut, one leading "./" and then one leading "/" dropped. The
// result is not cleaned. Never fails.
std::string DecodeRel(std::string_view text);

// True when `path` lies inside `folder` (or is it), lexically.
bool insideSite(std::string_view folder, std::string_view path);

// True when `path` is an absolute path outside `siteFolder` one of whose
// ancestors (below the site, above "/") exists as a folder on this machine;
// such a path names a host file, not a site file typed with a leading "/".
bool absLooksLikeHostPath(std::string_view siteFolder, std::string_view path);

// The cleaned site path that `spelling` names in `folder` before any link is
// resolved: an absolute path inside the folder (as spelled, or as resolved)
// is taken relative to it; anything else is read by DecodeRel. Fails with
// kErrOutside for a blank folder, a host path, and a path that is empty,
// ".", leads out by ".." or begins with "..".
Result<std::string> siteSpelling(std::string_view folder, std::string_view spelling);

// The absolute path `spelling` names in `folder`: siteSpelling, then
// confine (links resolved as far as the path exists). Fails with
// kErrOutside wherever either refuses.
Result<std::string> siteAbs(std::string_view folder, std::string_view spelling);

// The site path of `absPath`, an absolute path that confine or siteAbs gave
// for `folder`: the part below the resolved folder. Fails with kErrOutside
// when it does not lie below it.
Result<std::string> siteRelOfAbs(std::string_view folder, std::string_view absPath);

}  // namespace tevako::core
