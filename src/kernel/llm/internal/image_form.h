// The multipart form of an image edit request.
#pragma once

#include <string>
#include <string_view>

#include "kernel/llm/image_gen.h"

namespace tevako::kernel::llm::internal {

// The body of an "/images/edits" form with `boundary`: the text fields
// "model", "prompt", "response_format" ("b64_json") and "n" ("1") in this
// order, then the reference as the file field "image", named ref.jpg when
// its type mentions jpeg or jpg and ref.png otherwise.
std::string imageEditBody(std::string_view boundary, std::string_view model, std::string_view prompt,
                          const ImageRef& ref);

}  // namespace tevako::kernel::llm::internal
