// Site-relative paths: decoding what users, models and links type, keeping
// every file access inside the site folder, and telling file kinds apart.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/site_path.h"

namespace tevako::localfs {

// Path decoding lives in core, beside the one confinement, so that every
// package reads a spelling the same way; the store keeps its names.
using core::absLooksLikeHostPath;
using core::DecodeRel;
using core::insideSite;

// One file name from free text: blanks trimmed, "/", "\" and NUL removed,
// dots trimmed from both ends. May be empty; callers refuse an empty name.
std::string safeName(std::string_view text);

// Image names: .bmp .gif .ico .jpg .jpeg .png .svg .webp (any letter case).
bool imageName(std::string_view name);
// Non-text names: .bmp .gif .jpg .jpeg .m4v .mov .mp4 .pdf .png .webm .webp.
bool IsBinaryRel(std::string_view path);
// Refuses page markup (content beginning with a doctype, <html>, <head>,
// <div>, <section> or a comment, in any letter case) written to a non-text
// name, with an advice text naming the path. Other paths always pass.
core::Status RejectMarkupOnBinary(std::string_view path, std::string_view content);

// True for a site path that only the program writes: the program folders
// "ops", "logo" and "cache" at the top of the site and everything under
// them, the site's database files at the top ("….db" with its "-wal",
// "-shm" and "-journal" companions), and a page's hidden meta file
// ("." + name + ".page.json") anywhere. "工件" and "草稿" are not program
// paths: tools write results there. `rel` is cleaned here; callers check the
// path as resolved too, so that a link cannot reach these by another name.
bool ProgramPath(std::string_view rel);

// True when the cleaned path is the drafts folder "草稿" or lies in it.
bool IsDraft(std::string_view path);

// Each look-alike space (U+00A0, U+2000–U+200A, U+202F, U+205F, U+3000,
// U+FEFF) becomes " "; nothing else changes.
std::string foldSpaces(std::string_view text);

}  // namespace tevako::localfs
