// The desktop clipboard, on the window's thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tevako::deskshell::internal {

// Bad image data for the clipboard (not a PNG, or too large).
inline constexpr core::ErrorKind kErrBadImage{"不是可用的 PNG 图片"};

// Puts `text` (UTF-8; invalid bytes become U+FFFD) on the clipboard.
void setClipboardText(std::string_view text);

// Asks for the clipboard's text; `done` gets it ("" when there is none),
// later, on the window's thread.
void readClipboardText(std::function<void(std::string)> done);

// Offers `png` (the bytes of a PNG file) as the clipboard's image, as it is.
// Fails with kErrBadImage, leaving the clipboard alone, for bytes that do
// not start like a PNG or an image above kMaxClipboardPixels.
inline constexpr uint64_t kMaxClipboardPixels = 64ull << 20;
core::Status setClipboardPng(std::string png);

}  // namespace tevako::deskshell::internal
