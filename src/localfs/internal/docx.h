// DocxHTML with its inflation limit as a parameter, for tests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tevako::localfs::internal {

// DocxHTML, failing once "word/document.xml" inflates past `maxBytes`.
core::Result<std::string> docxHTML(std::string_view bytes, size_t maxBytes);

}  // namespace tevako::localfs::internal
