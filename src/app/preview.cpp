/*
 * Decides what may be previewed, how pasted images are named and what file content reaches the
 * page. These are plain functions that share no state; the time comes in as an argument, and only
 * uniquePaste consults the store. For a paste, pasteExt settles the extension first, pasteFileName
 * builds a name that ends in it, and uniquePaste turns that name into a free path, so the three
 * are meant to be called in that order. The path checks work on the text of a path and do not look
 * at the disk.
 */
#include "app/preview.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/path.h"
#include "core/text.h"
#include "httpx/url.h"
#include "localfs/docx.h"
#include "localfs/errors.h"
#include "localfs/paths.h"

namespace tevako::app {

namespace {

// The view points into the local `p`, so the result has to be copied out before returning.
std::string normalised(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  std::string_view v = p;
  while (!v.empty() && v.front() == '/') v.remove_prefix(1);
  while (!v.empty() && v.back() == '/') v.remove_suffix(1);
  return std::string(v);
}

// The extension after the last "." of the last element, lower-cased, with
// its dot; "" when there is none.
std::string extOf(std::string_view path) {
  // The last element is cut off first, so a dot in a folder name does not count: "v1.2/readme" has
  // no extension. Only "/" separates here, which is why stripBinary normalises its path
  // beforehand.
  size_t slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return "";
  return core::text::lowerAscii(base.substr(dot));
}

// Compared with the result of extOf, so entries need the leading dot and lower case.
constexpr std::array<std::string_view, 11> kPreviewOnly = {
    ".jpg", ".jpeg", ".png", ".gif", ".bmp", ".webp", ".mp4", ".m4v", ".mov", ".webm", ".pdf"};

// For 5 March 2024, 14:07:09.042, date alone gives "20240305-140709" and millis alone
// "140709.042". Fractions of a millisecond are cut, not rounded.
std::string localStamp(core::SysTime now, bool date, bool millis) {
  core::LocalParts p = core::localParts(now);
  std::string out;
  if (date) out = fmt::format("{:04}{:02}{:02}-", p.year, p.month, p.day);
  out += fmt::format("{:02}{:02}{:02}", p.hour, p.minute, p.second);
  if (millis) out += fmt::format(".{:03}", p.nanos / 1000000);
  return out;
}

}  // namespace

std::string previewURLOf(std::string_view base, std::string_view rel) {
  if (base.empty()) return "";
  return std::string(base) + "/file?rel=" + httpx::queryEscape(rel);
}

bool isPasteDir(std::string_view path) {
  std::string p = normalised(path);
  for (std::string_view dir : {kPasteDir, kDocPasteDir}) {
    // The "/" after the folder name is required, so a sibling whose name merely begins with the
    // same text is not taken for a paste folder.
    if (p == dir || (p.size() > dir.size() && p.starts_with(dir) && p[dir.size()] == '/')) return true;
  }
  return false;
}

std::string staticBase(std::string_view urlPath) {
  constexpr std::string_view kStatic = "/static/";
  if (!urlPath.starts_with(kStatic)) return "";
  std::string_view rest = urlPath.substr(kStatic.size());
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  // Two dots anywhere refuse the path, even inside a name such as "a..b.png".
  if (rest.empty() || rest.find("..") != std::string_view::npos) return "";
  size_t slash = rest.rfind('/');
  return std::string(slash == std::string_view::npos ? rest : rest.substr(slash + 1));
}

bool previewVisible(std::string_view rel) {
  // Judged after cleaning, so "a/../.x/b" is seen as ".x/b" and refused for its first element.
  std::string clean = core::path::clean(rel);
  if (clean.empty() || clean == "." || localfs::ProgramPath(clean)) return false;
  size_t start = 0;
  while (start <= clean.size()) {
    size_t end = clean.find('/', start);
    if (end == std::string::npos) end = clean.size();
    std::string_view part = std::string_view(clean).substr(start, end - start);
    if (part.starts_with('.')) return false;
    // Matches anywhere in the element and in any case, so "site.db-wal" and "SITE.DB" are both
    // refused.
    if (core::text::lowerAscii(part).find(".db") != std::string::npos) return false;
    start = end + 1;
  }
  return true;
}

// The file name is consulted only when `ext` is empty: "tiff" with the name "a.gif" gives "png",
// not "gif".
std::string pasteExt(std::string_view ext, std::string_view fileName) {
  std::string_view e = core::text::trim(ext);
  if (e.starts_with('.')) e.remove_prefix(1);
  std::string out = core::text::lowerAscii(e);
  if (out.empty()) {
    std::string fromName = extOf(fileName);
    if (!fromName.empty()) out = fromName.substr(1);
  }
  if (out == "jpeg") return "jpg";
  for (std::string_view keep : {"jpg", "png", "bmp", "gif", "webp"}) {
    if (out == keep) return out;
  }
  return "png";
}

std::string pasteFileName(std::string_view fileName, std::string_view ext, core::SysTime now) {
  std::string name;
  for (char c : core::text::trim(fileName)) {
    if (c != '/' && c != '\\') name += c;
  }
  std::string lower = core::text::lowerAscii(name);
  if (name.empty() || lower == "image.png" || lower == "image.jpg" || lower == "blob") {
    return "剪贴板-" + localStamp(now, true, false) + "." + std::string(ext);
  }
  // The name is lower-cased for the test but `ext` is not, so `ext` must come lower-case and
  // without a dot, as pasteExt returns it. "Photo.PNG" with "png" stays as it is; "scan.tiff"
  // becomes "scan.png".
  if (lower.ends_with("." + std::string(ext))) return name;
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return name + "." + std::string(ext);
}

core::Result<std::string> uniquePaste(const localfs::Store& store, std::string_view name,
                                      std::string_view ext, core::SysTime now) {
  std::string rel = std::string(kPasteDir) + "/" + std::string(name);
  core::Result<bool> there = store.Exists(rel);
  if (!there.ok() || !*there) return rel;
  std::string stem(name);
  std::string tail = "." + std::string(ext);
  // The extension comes off before the stamp goes on, so it stays last: "photo.png" at
  // 14:07:09.042 becomes "photo-140709.042.png".
  if (core::text::lowerAscii(stem).ends_with(tail)) stem.resize(stem.size() - tail.size());
  std::string stamped = stem + "-" + localStamp(now, false, true) + tail;
  // A name taken twice within a millisecond still never overwrites a file.
  return store.uniqueRel(kPasteDir, stamped);
}

localfs::File stripBinary(std::string_view previewURL, localfs::File f) {
  std::string ext = extOf(normalised(f.Resource));
  if (std::find(kPreviewOnly.begin(), kPreviewOnly.end(), ext) != kPreviewOnly.end()) {
    f.Content.clear();
    f.Preview = std::string(previewURL);
    return f;
  }
  // Preview holds the word "docx" here, not a URL, and Content changes from the document's bytes
  // to HTML. When the conversion fails both are cleared, so the raw bytes do not reach the page.
  if (ext == ".docx") {
    core::Result<std::string> html = localfs::DocxHTML(f.Content);
    if (html.ok()) {
      f.Content = std::move(html).value();
      f.Preview = "docx";
    } else {
      f.Content.clear();
      f.Preview.clear();
    }
  }
  return f;
}

}  // namespace tevako::app
