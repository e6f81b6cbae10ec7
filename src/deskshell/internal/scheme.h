// Serving the page's files under the page's own URL scheme.
#pragma once

#include <webkit2/webkit2.h>

#include "deskshell/assets.h"

namespace tevako::deskshell::internal {

// Registers kPageScheme on `context`, served from `assets` (copied; the
// copy lives as long as the context), as a secure, CORS-enabled scheme.
// Requests for another host than the page's, or for a missing file, are
// answered 404.
void registerPageScheme(WebKitWebContext* context, const Assets& assets);

}  // namespace tevako::deskshell::internal
