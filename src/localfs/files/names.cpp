/*
 * Turns loosely typed folder text into slash-separated relative paths, and classifies paths by
 * exact name or by extension. dirRel passes both of its texts through cleanDir, so a ".." part in
 * either one fails the whole call.
 */
#include "localfs/internal/names.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "core/site_path.h"
#include "core/text.h"
#include "localfs/errors.h"
#include "core/path.h"
#include "localfs/store.h"

namespace tevako::localfs::internal {

core::Result<std::string> cleanDir(std::string_view text) {
  std::string s(core::text::trim(text));
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t slash = s.find('/', start);
    std::string_view part = core::text::trim(
        std::string_view(s).substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (part == "..") return core::Error(kErrInvalid);
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += "/";
      out += part;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

core::Result<std::string> dirRel(std::string_view parent, std::string_view name) {
  TEVAKO_ASSIGN_OR_RETURN(std::string p, cleanDir(parent));
  TEVAKO_ASSIGN_OR_RETURN(std::string n, cleanDir(name));
  if (p.empty() && n.empty()) return core::Error(kErrInvalid);
  if (p.empty()) return n;
  if (n.empty()) return p;
  return p + "/" + n;
}

// Compares the whole string, so clean the path first: "网页/" does not match, nor does anything
// beneath the folder.
bool systemFolder(std::string_view cleaned) {
  return cleaned == "网页" || cleaned == "物料" || cleaned == "文档" || cleaned == "草稿" ||
         cleaned == "待办任务";
}

bool htmlPage(std::string_view path) {
  std::string e = core::text::lowerAscii(core::path::ext(path));
  return e == ".html" || e == ".htm";
}

core::Result<std::string> siteRel(const Store& s, const std::string& absPath) {
  return core::siteRelOfAbs(s.Root, absPath);
}

}  // namespace tevako::localfs::internal
