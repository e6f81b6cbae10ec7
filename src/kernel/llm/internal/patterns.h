// The regular expressions of the model client, compiled once when the
// program starts (a pattern that does not compile stops it there).
#pragma once

#include "core/regex.h"

namespace tevako::kernel::llm::internal {

// "[[ref:" path "|" label "]]": group 1 the path (no "|" or "]"), group 2 the
// label (no "]", may be empty).
extern const core::Pattern kRefPattern;
// An inline Base64 image header "data:image/<subtype>;base64,".
extern const core::Pattern kInlineImageHeader;
// An inline Base64 image with its payload: group 1 the MIME type, group 2
// the Base64 text with any line breaks inside it.
extern const core::Pattern kDataURLPattern;
// An image path in free text (drive paths, the screenshot caches, the top
// folders), matched case-insensitively.
extern const core::Pattern kImagePathPattern;

}  // namespace tevako::kernel::llm::internal
