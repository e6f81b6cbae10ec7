// Filling image placeholders: an <img> with a "data-image-prompt" and a
// blank "src" gets a generated picture stored under "物料/图片/" and its src
// pointed at "/static/<file name>".
//
// At most four generation attempts are made per text filled; a generator
// that cannot be reached marks image generation down for the turn and the
// session (markPaintDown), after which nothing calls it again. Problems never
// fail the write that asked for the fill: they come back as note lines.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "kernel/tool/env.h"
#include "localfs/store.h"

namespace tevako::kernel::tool::files {

// Generation attempts per filled text, failed ones included.
inline constexpr int kPaintAttempts = 4;

// Stores one picture for (prompt, alt) and gives the src to put in the tag.
using ImageSaver = std::function<core::Result<std::string>(std::string_view prompt, std::string_view alt)>;

// True for a missing, blank, "#" or "about:blank" (any case) src.
bool blankImageSrc(const std::string* src);

// The value of the first attribute `name` (any case) of a tag text that
// stands at the start or after white space and has a quoted value; null
// when there is none (an unquoted value counts as none).
std::optional<std::string> attrOf(std::string_view tag, std::string_view name);

// The tag with every quoted `name` attribute (after white space) set to
// `value`, or, without one, the attribute added before the tag's end.
std::string setAttr(std::string_view tag, std::string_view name, std::string_view value);

// "<name>-<first 8 hex digits of SHA-256 of the prompt>.<ext>", the name
// being the alt made safe, "配图" when nothing is left, cut to 24 characters.
std::string imageFileName(std::string_view alt, std::string_view prompt, std::string_view ext);
// The alt without / \ : * ? " < > |, trimmed, and without leading and
// trailing full stops and spaces.
std::string sanitizeImageName(std::string_view name);
// "gif", "jpg", "webp", else "png".
std::string extOfMIME(std::string_view mime);
// True when the error says the image service cannot be reached.
bool paintServiceDown(const core::Error* err);

// The placeholders in a text.
int countPendingImages(std::string_view text);

struct FillResult {
  std::string text;
  std::vector<std::string> notes;
};
// Fills the placeholders of `text` from left to right through `save`: an
// image per placeholder for the first four attempts, a note for each.
FillResult fillImagePlaceholders(std::string_view text, const ImageSaver& save);

// The saver that generates with the Env's painter and writes the picture
// through `store` (whose tags its ledger step and version carry).
ImageSaver imageSaver(Env* e, const localfs::Store& store);

// Fills the placeholders of the site file `path` and writes it back through
// `store`. Returns the note lines (empty when there was nothing to do).
std::string paintFile(Env* e, std::string_view path, const localfs::Store& store);
// paintFile for each path, the non-empty notes trimmed and joined by "\n".
std::string paintFiles(Env* e, const std::vector<std::string>& paths, const localfs::Store& store);
// Fills the placeholders of a page body held in memory, in place. The
// pictures are written through a store on the site folder tagged like the
// turn's tool stores, so an overwritten picture is archived and undoable.
std::string paintString(Env* e, std::string* text);

}  // namespace tevako::kernel::tool::files
