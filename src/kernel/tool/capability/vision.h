// Image recognition: one screenshot or picture handed to a vision model,
// answered with a compact JSON report (scene, what is going on, the
// controls and values it reads, a suggested next step).
//
// The image path comes from a model. It is read only when it lies inside
// the site folder or one of the program's screenshot folders; anything else
// is refused before a byte of it is read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "kernel/llm/remote.h"
#include "kernel/llm/tools.h"
#include "kernel/tool/env.h"

namespace tevako::kernel::tool::capability {

// The system message of every recognition request (13 lines, no final
// line feed).
extern const char* const kVisionSystemPrompt;

// The recognizeimage tool, with the trimmed arguments "path" and "task".
// Errors, in order: "没有执行环境" (null Env); refusals (advise texts) for a
// blank path, a path outside the site and the screenshot folders, an image
// that is not found, a black screenshot, no ready model and a model without
// sight; "图形识别失败：<cause>" when the request fails; "图形识别没有返回
// 内容" for a blank reply. Otherwise the reply as normalizeVisionReply makes
// it.
core::Result<std::string> RunRecognizeImage(Env* e, const llm::ToolCall& call);

// Where a model-given image path leads, or why it may not be read.
struct ImageLookup {
  std::string path;     // the existing regular file, absolute or as given
  bool outside = false;  // the path names a file outside the site and the screenshot folders
};
// The file `path` names: the path itself when it names an existing regular
// file inside the site or a screenshot folder; else the site store's
// lenient lookup of it (one leading "./" dropped) when that names an
// existing regular file. `outside` is set when the path names an existing
// file elsewhere and the site has none for it.
ImageLookup resolveImagePath(const Env* e, std::string_view path);

// True when the PNG, JPEG or GIF at `path` is black: every one of the 64
// samples of an 8 × 8 grid (cell centres) has a luminance of at most 16.
// A file that cannot be read or decoded, an empty picture, a picture over
// the decoder's pixel cap, and every other format are not blank.
bool isBlankImage(const std::string& path);

// The VisionPick hook's model when it is ready; an empty client otherwise.
llm::Remote pickVisionRemote(const Env* e);

// "识别任务：<task>\n" (or the whole-screen request without a task), then
// "图片路径：<path>".
std::string buildVisionUserMessage(std::string_view task, std::string_view path);

// The reply trimmed and without a code fence; compact JSON with sorted keys
// when it parses as JSON, else the trimmed text.
std::string normalizeVisionReply(std::string_view reply);

}  // namespace tevako::kernel::tool::capability
