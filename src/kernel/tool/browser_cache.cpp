/*
 * Picks the folder for browser screenshots; a blank site folder counts as none, and the browser
 * library's result, error included, passes through unchanged.
 */
#include "kernel/tool/browser_cache.h"

#include "browser/render.h"
#include "core/path.h"
#include "core/text.h"

namespace tevako::kernel::tool {

core::Result<std::string> browserCacheRoot(const Env* e) {
  if (e != nullptr && !core::text::trim(e->Dir).empty()) return core::path::join(e->Dir, "cache/browser");
  return browser::defaultScreenshotFolder();
}

}  // namespace tevako::kernel::tool
