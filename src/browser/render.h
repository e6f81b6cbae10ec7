// Screenshots of the page in a session: a desktop and a phone viewport,
// and optionally a crop to one component, written as PNG files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"

namespace tevako::browser {

class Session;

struct CapturedImage {
  std::string Viewport;  // "viewport": the image's label
  std::string Path;      // "path", omitted when empty: the PNG written
  int64_t Width = 0;     // "width", omitted when zero
  int64_t Height = 0;    // "height", omitted when zero
  std::string Error;     // "error", omitted when empty: why it failed
};

std::string toJson(const CapturedImage& c);

inline constexpr const char* kDesktopLabel = "桌面端仿真 (1440×900 px)";
inline constexpr const char* kMobileLabel = "移动端仿真 (375×812 CSS px, 2x DPR 实际 750×1624 px)";

// Captures the desktop (1440×900) and mobile (375×812 at 2x) viewports of
// the page, and a crop to `target` (a CSS selector; blank for none) in the
// desktop viewport, into `folder` (empty: the run folder's "cache/browser",
// or this process's private temporary folder without a run folder). Files
// are "<prefix>_desktop_<stamp>.png" and so on (no "_" for a blank prefix).
// Returns the images (desktop, mobile, crop) while any succeeded; a failed
// one carries its error. Errors: "创建缓存目录失败: <cause>", and
// "双端受控截图均失败: <errors, one per line>" when both viewports failed.
core::Result<std::vector<CapturedImage>> CaptureDualViewports(Session& s, const std::string& target,
                                                              const std::string& folder, const std::string& prefix);

// The crop of the first element matching `selector`, clamped to the
// desktop viewport, written to `file`.
core::Result<CapturedImage> captureTargetElementCrop(Session& s, const std::string& selector, const std::string& file);

// `s` as a JavaScript string literal.
std::string quoteJSString(const std::string& s);

// The screenshot folder without a site: the run folder's "cache/browser",
// or this process's private "quarn-browser-cache" folder.
core::Result<std::string> defaultScreenshotFolder();

}  // namespace tevako::browser
