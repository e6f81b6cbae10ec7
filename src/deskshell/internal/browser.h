// Opening addresses in the system browser.
#pragma once

#include <string_view>

#include "core/error.h"

namespace tevako::deskshell::internal {

// True for the addresses the browser is asked to open: absolute http,
// https and mailto URLs without control characters or blanks.
bool browserURL(std::string_view url);

// Starts "xdg-open" with `url` as its one argument, without waiting.
// Errors: kErrBadURL when browserURL refuses it; the program cannot start.
core::Status openInBrowser(std::string_view url);

}  // namespace tevako::deskshell::internal
