/*
 * Tries the screenshot folders in the order they are listed and returns the first match that
 * internal::resolvedInside reports, or none.
 */
#include "kernel/llm/screenshots.h"

#include "kernel/llm/internal/image_files.h"

namespace tevako::kernel::llm {

std::optional<std::string> ScreenshotFile(std::string_view path) {
  for (const std::string& folder : internal::screenshotFolders()) {
    if (auto found = internal::resolvedInside(folder, path)) return found;
  }
  return std::nullopt;
}

}  // namespace tevako::kernel::llm
