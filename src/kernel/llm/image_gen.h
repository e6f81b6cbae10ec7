// Image generation: one picture from a text prompt, optionally guided by
// reference images the user pasted into the chat. Remote (remote.h)
// implements the generator in the OpenAI-style form ("/images/generations",
// "/images/edits") and the Gemini form ("generateContent", falling back to
// the endpoint's "/openai" paths).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace tevako::kernel::llm {

// One generated image; nothing is written to disk.
struct GeneratedImage {
  std::string MIME;
  std::string Data;
};

class ImageGenerator {
 public:
  virtual ~ImageGenerator() = default;
  // One image for `prompt`. Fails with "没有画面描述" for a blank prompt and
  // otherwise with the generator's error.
  virtual core::Result<GeneratedImage> GenerateImage(const core::Context& ctx, std::string_view prompt) const = 0;
};

// One reference image.
struct ImageRef {
  std::string MIME;  // e.g. "image/png"; blank counts as "image/png"
  std::string Data;

  friend bool operator==(const ImageRef&, const ImageRef&) = default;
};

// The inline images of a chat text ("data:image/…;base64,…"): at most three,
// in order; a payload that is not valid standard Base64 (line breaks and
// spaces removed), decodes to nothing or to more than 4 MiB is skipped and
// does not count.
std::vector<ImageRef> ImageRefsFromText(std::string_view text);

// What a refusing image or embedding endpoint said: the non-empty
// "error"."message" of a JSON body, else the whole body.
std::string apiErrorText(std::string_view body);

// The first image of a Gemini "generateContent" reply ("inlineData" or
// "inline_data" of the first part that has data), or "生图接口没有返回图片".
core::Result<GeneratedImage> parseGeminiImage(std::string_view body);
// The first "b64_json" of an OpenAI-style reply as "image/png", or
// "生图接口没有返回图片".
core::Result<GeneratedImage> parseOpenAIImage(std::string_view body);

}  // namespace tevako::kernel::llm
