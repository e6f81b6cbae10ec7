/*
 * Judges site paths by their text alone, without touching the disk, and normalises names for
 * storing or comparing. The extension tests share one case-blind lookup, and the markup check
 * builds on the binary one.
 */
#include "localfs/paths.h"

#include <array>

#include "advise/advise.h"
#include "core/text.h"
#include "core/path.h"

namespace tevako::localfs {

namespace {

std::string_view trimSet(std::string_view s, std::string_view set) {
  size_t b = s.find_first_not_of(set);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(set);
  return s.substr(b, e - b + 1);
}

bool extIn(std::string_view path, std::initializer_list<std::string_view> exts) {
  std::string e = core::text::lowerAscii(core::path::ext(path));
  if (e.empty()) return false;
  for (std::string_view x : exts) {
    if (e == x) return true;
  }
  return false;
}

}  // namespace

// Slashes are removed, not replaced, so "a/b" becomes "ab"; dots go from both ends only. Input
// such as ".." leaves "", which the caller must handle.
std::string safeName(std::string_view text) {
  std::string s;
  for (char c : core::text::trim(text)) {
    // NUL too: the system would end the name there.
    if (c != '/' && c != '\\' && c != '\0') s.push_back(c);
  }
  return std::string(trimSet(s, "."));
}

bool imageName(std::string_view name) {
  return extIn(name, {".bmp", ".gif", ".ico", ".jpg", ".jpeg", ".png", ".svg", ".webp"});
}

// Unlike imageName this leaves out .svg, so markup written to an .svg file passes
// RejectMarkupOnBinary.
bool IsBinaryRel(std::string_view path) {
  return extIn(path, {".bmp", ".gif", ".jpg", ".jpeg", ".m4v", ".mov", ".mp4", ".pdf", ".png",
                      ".webm", ".webp"});
}

core::Status RejectMarkupOnBinary(std::string_view path, std::string_view content) {
  if (!IsBinaryRel(path)) return {};
  std::string_view body = core::text::trim(content);
  if (body.empty()) return {};
  // Only the head decides; lower-casing the whole of a large file is waste.
  std::string head = core::text::lowerAscii(body.substr(0, 16));
  for (std::string_view mark : {"<!doctype", "<html", "<head", "<div", "<section", "<!--"}) {
    if (core::path::startsWith(head, mark)) {
      return core::Error(advise::Text("不能把网页正文写进图片或音视频文件 " + std::string(path),
                                      "path 改成 .html 或草稿网页路径，不要写到图片/音视频上。"));
    }
  }
  return {};
}

// The folder and database tests look at the first path part only: "ops/x" and "site.db-wal" match,
// "sub/site.db" does not. The page meta test looks at the last part, so it matches at any depth.
bool ProgramPath(std::string_view rel) {
  const std::string p = core::path::clean(rel);
  if (p == "." || core::path::escapes(p)) return false;
  const std::string top = p.substr(0, p.find('/'));
  if (top == "ops" || top == "logo" || top == "cache") return true;
  for (std::string_view suffix : {".db", ".db-wal", ".db-shm", ".db-journal"}) {
    if (top.ends_with(suffix)) return true;
  }
  const std::string last = core::path::base(p);
  return last.size() > 1 && last.front() == '.' && last.ends_with(".page.json");
}

bool IsDraft(std::string_view path) {
  std::string p = core::path::clean(path);
  return p == "草稿" || core::path::startsWith(p, "草稿/");
}

// Each look-alike blank becomes one plain space and runs are not merged, so two of them give two
// spaces. Fold both sides before comparing names.
std::string foldSpaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    // decode moves i past the character, so start to i spans its original bytes and other text is
    // copied unchanged.
    char32_t c = core::text::decode(text, i);
    bool lookAlike = c == 0x00A0 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
                     c == 0x205F || c == 0x3000 || c == 0xFEFF;
    if (lookAlike) {
      out.push_back(' ');
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

}  // namespace tevako::localfs
