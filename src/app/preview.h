// The loopback preview server's rules and the pasted images: the plain
// functions behind App::startPreview, PreviewBase, previewURL, FindAsset
// and SavePastedImage (preview_server.cpp, paste.cpp).
#pragma once

#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/error.h"
#include "localfs/file.h"
#include "localfs/store.h"

namespace tevako::app {

// Where new pasted images go, and the folders whose files count as pastes.
inline constexpr std::string_view kPasteDir = "草稿/粘贴";
inline constexpr std::string_view kDocPasteDir = "文档/粘贴";

// The preview URL of a site path under `base` ("http://127.0.0.1:<port>"):
// base + "/file?rel=" + the path escaped as a query value. "" for an empty
// base.
std::string previewURLOf(std::string_view base, std::string_view rel);

// Whether `path` (backslashes made "/", outer "/" trimmed) is a paste
// folder or lies in one.
bool isPasteDir(std::string_view path);

// For a URL path "/static/<rest>" whose rest, trimmed of "/", is not empty
// and holds no "..": the last element of the rest. "" for any other path.
std::string staticBase(std::string_view urlPath);

// Whether the server may show the site path `rel` (cleaned): no program
// path (folders of the program, the site's databases, page meta files), no
// element named like "*.db*" and no element beginning with ".". The site's
// chat history, reception database and hidden files stay unreadable from
// the loopback port whatever page asks.
bool previewVisible(std::string_view rel);

// The extension of a pasted image: `ext` trimmed, one leading "." dropped,
// lower-cased; when empty, the extension of `fileName`. "jpg", "png",
// "bmp", "gif", "webp" stay, "jpeg" becomes "jpg", anything else "png".
std::string pasteExt(std::string_view ext, std::string_view fileName);

// The file name of a pasted image (see the rules in paste.cpp's contract):
// "剪贴板-YYYYMMDD-HHMMSS.<ext>" (local time of `now`) for a name that is
// empty or a browser's stand-in ("image.png", "image.jpg", "blob"); the
// name as it is when it already ends in "." + ext; else the name with its
// own extension replaced by ext. Slashes and backslashes are removed.
std::string pasteFileName(std::string_view fileName, std::string_view ext, core::SysTime now);

// A free site path for the pasted `name` in kPasteDir: the name itself;
// when taken, the name less "." + ext with "-HHMMSS.mmm" (local time of
// `now`) and "." + ext; when that is taken too, its first free numbered
// form ("… (1).png"). A path that cannot be resolved comes back as it is
// (the write guard refuses it next). Fails only when no numbered name is
// free.
core::Result<std::string> uniquePaste(const localfs::Store& store, std::string_view name,
                                      std::string_view ext, core::SysTime now);

// The file prepared for the page, by the extension of its resource: image,
// video and PDF kinds lose their content and carry `previewURL`; ".docx"
// carries its HTML (preview "docx"), or nothing when it cannot be read as
// a document; anything else comes back unchanged.
localfs::File stripBinary(std::string_view previewURL, localfs::File f);

}  // namespace tevako::app
