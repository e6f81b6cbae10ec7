#include "kernel/llm/internal/patterns.h"

namespace tevako::kernel::llm::internal {

const core::Pattern kRefPattern{R"(\[\[ref:([^|\]]+)\|([^\]]*)\]\])"};

const core::Pattern kInlineImageHeader{R"(data:image/[a-zA-Z0-9.+-]+;base64,)"};

const core::Pattern kDataURLPattern{R"(data:(image/[a-zA-Z0-9.+-]+);base64,([A-Za-z0-9+/=\r\n]+))"};

// The shortest run that ends in an image extension, so two paths on one line
// are two matches; a run stops at a line break and at the separators that
// tables and lists put between paths.
const core::Pattern kImagePathPattern{
    R"((?i)(?:[A-Za-z]:[/\\][^\n\]|，,;；]+?|[^\n\]|，,;；]*?quarn-browser-cache[/\\][^\n\]|，,;；]+?|(?:草稿|物料|文档|网页|cache/browser)/[^\n\]|，,;；]+?)\.(?:png|jpe?g|gif|webp|bmp))"};

}  // namespace tevako::kernel::llm::internal
