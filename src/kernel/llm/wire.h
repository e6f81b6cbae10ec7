// The OpenAI-style wire messages of a chat completion, with the images a
// conversation names attached to its user messages.
//
// Images that cannot be attached are not dropped silently: the user message
// gets a short note that says why, so the model can tell the user. Images
// are read through the site opener, from the program's own screenshot
// folders, and from nowhere else: a path that conversation text names is
// never read outside the site.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "agentfw/message.h"
#include "core/json.h"
#include "kernel/llm/remote.h"

namespace tevako::kernel::llm {

// At most this many images per user message.
inline constexpr size_t kMaxImagesPerMessage = 4;
// At most this many bytes per image file.
inline constexpr size_t kMaxImageBytes = 6 * 1024 * 1024;
// With pixel hints, images are scaled down to at most this many pixels.
inline constexpr long kMaxImagePixels = 1003520;
inline constexpr long kMinImagePixels = 3136;
// An image whose header claims more pixels than this is never decoded.
inline constexpr long kMaxDecodePixels = 40'000'000;

// One wire message per system (non-blank), user, assistant and tool message
// in order; other roles are left out. The last user message is offered
// every image the conversation names; earlier user messages only those
// their own text names.
std::vector<core::json::OrderedJson> schemaToChatWithOptions(const std::vector<agentfw::Message>& messages,
                                                             const Opener& opener, bool vision = true,
                                                             bool pixelHints = false);

// The "content" of one user message: `text` unchanged when no image is
// named (the given paths, else those the text names); with `vision` off the
// text and a note that the model cannot see images; otherwise a list of
// parts — the text with the notes and the closing instruction, then per
// attached image a caption "附件画面n：path" and the image as a data URL.
core::json::OrderedJson userContent(std::string_view text, const Opener& opener,
                                    const std::vector<std::string>& images, bool vision = true,
                                    bool pixelHints = false);

// The bytes look like an HTML page saved under an image name: the trimmed
// text is longer than 5 bytes and begins with "<!doctype", "<html", "<head"
// or "<div" (any case).
bool looksLikeHTMLBytes(std::string_view bytes);

// A PNG, JPEG or GIF with more than `maxPixels` pixels scaled down (nearest
// neighbour) to at most that many and encoded as PNG. Every failure, every
// other format and a header that claims more than kMaxDecodePixels give the
// input back unchanged.
std::string downscaleImageIfNeeded(std::string_view bytes, long maxPixels);

}  // namespace tevako::kernel::llm
