// The paint agent's four functions: fill the image placeholders of one page
// (paintfile) or of every page (paintpending), generate one picture from a
// description (generateimage), and list the image models (listpaintmodels).
//
// Pictures are written through a site store opened for the call without
// turn, run or item tags: they leave no ledger step and no file version.
// Pages refer to a picture under "物料/图片/" as "/static/" + its file name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "kernel/llm/image_gen.h"
#include "kernel/llm/tools.h"
#include "kernel/tool/env.h"
#include "localfs/store.h"

namespace tevako::kernel::tool::capability {

// At most this many pages are filled by one paintpending call.
inline constexpr int kPaintPendingPages = 8;
// At most this many reference images go with one generation.
inline constexpr size_t kPaintRefs = 3;

// The paint agent's only entry: dispatches on call.Name with the trimmed
// arguments "path" and "prompt". Errors: "配图没有这个函数" for another name;
// "没有文件路径" (paintfile without a path); "没有画面描述" (generateimage
// without a prompt); the store's open error; savePaintImage's errors.
// A failed generation changes nothing in the site.
core::Result<std::string> Paint(Env* e, const llm::ToolCall& call);

// The names the PaintNames hook gives; empty without an Env or a hook.
std::vector<std::string> PaintNameList(const Env* e);

// Generates a picture for `prompt` and writes it to `path` (blank: the
// default "物料/图片/配图-<hash>.<ext>") through `store`. Returns the page
// address ("/static/<file name>" under "物料/图片/", else the path).
// Errors: "没有可用的生图模型"; the generator's error (traced, and an
// unreachable service marks painting down); an empty picture; the write
// error (traced).
core::Result<std::string> savePaintImage(Env* e, std::string_view prompt, std::string_view path,
                                         const localfs::Store& store);

// One generation with the turn's reference images: through
// GenerateImageRefs when there are references and the generator is a model
// client that takes them, else GenerateImage. Results come unchanged.
core::Result<llm::GeneratedImage> generatePaint(Env* e, const llm::ImageGenerator& gen, std::string_view prompt);

// At most three reference images: the inline data-URL images of the user's
// message and the prompt first, then the image files the two texts name,
// read only from inside the site folder or the program's screenshot
// folders; a file that is missing, empty, over 4 MiB or outside those is
// skipped.
std::vector<llm::ImageRef> paintRefs(const Env* e, std::string_view prompt);

// "image/gif", "image/jpeg" (.jpg, .jpeg), "image/webp", else "image/png",
// by the extension after the last "/".
std::string paintMIME(std::string_view path);

// Fills the placeholders of at most eight pages under "网页" (".html"
// files only, in name order) and reports one line per page; empty when no
// page has a placeholder.
std::string paintPending(Env* e, const localfs::Store& store);

}  // namespace tevako::kernel::tool::capability
