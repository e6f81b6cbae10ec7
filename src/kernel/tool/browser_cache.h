// The folder where the browser tools keep their screenshots and the outside
// tools their images, so that the image-recognition tool finds both.
#pragma once

#include <string>

#include "core/error.h"
#include "kernel/tool/env.h"

namespace tevako::kernel::tool {

// "<site folder>/cache/browser" when `e` has a site folder (Dir not blank);
// else the run folder's "cache/browser"; else this process's private
// "quarn-browser-cache" folder in the temporary folder (made 0700 on first
// use, never a predictable shared name). `e` may be null. Creates nothing
// but the private fall-back. Errors: only when neither the run folder nor
// the private folder can be had.
core::Result<std::string> browserCacheRoot(const Env* e);

}  // namespace tevako::kernel::tool
