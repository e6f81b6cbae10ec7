#include "core/site_path.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "core/path.h"
#include "core/text.h"
#include "core/unescape.h"

namespace tevako::core {

namespace fs = std::filesystem;

namespace {

std::string_view trimSet(std::string_view s, std::string_view set) {
  size_t b = s.find_first_not_of(set);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(set);
  return s.substr(b, e - b + 1);
}

bool isFolderOnDisk(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder with its links resolved, or as spelled when it cannot be.
std::string realFolder(const std::string& root) {
  std::error_code ec;
  fs::path real = fs::canonical(root, ec);
  return ec ? root : real.string();
}

}  // namespace

std::string DecodeRel(std::string_view text) {
  std::string s(trimSet(text::trim(text), "`\"'"));
  if (s.empty()) return "";
  s = text::htmlUnescape(s);
  // Links may be escaped more than once (a path escaped into a query that was
  // escaped again); three rounds cover what real links do.
  for (int round = 0; round < 3; ++round) {
    auto u = text::urlUnescape(s, /*plusIsSpace=*/false);
    if (!u || *u == s) break;
    s = std::move(*u);
  }
  if (s.find('%') != std::string::npos) {
    if (auto q = text::urlUnescape(s, /*plusIsSpace=*/true); q && !q->empty()) s = std::move(*q);
  }
  constexpr std::string_view kPreview = "file?rel=";
  if (size_t at = s.find(kPreview); at != std::string::npos) {
    s = s.substr(at + kPreview.size());
    if (auto q = text::urlUnescape(s, /*plusIsSpace=*/true); q && !q->empty()) s = std::move(*q);
  }
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  if (size_t cut = s.find_first_of("?#"); cut != std::string::npos) s.resize(cut);
  if (path::startsWith(s, "./")) s.erase(0, 2);
  if (path::startsWith(s, "/")) s.erase(0, 1);
  return s;
}

bool insideSite(std::string_view folder, std::string_view p) {
  std::string f = path::clean(folder);
  std::string c = path::clean(p);
  if (f == c) return true;
  auto r = path::rel(f, c);
  if (!r) return false;
  return *r != ".." && !path::startsWith(*r, "../");
}

bool absLooksLikeHostPath(std::string_view siteFolder, std::string_view p) {
  std::string c = path::clean(text::trim(p));
  if (!path::startsWith(c, "/") || insideSite(siteFolder, c)) return false;
  for (std::string d = path::dir(c); d != "/" && d != "."; d = path::dir(d)) {
    if (insideSite(siteFolder, d)) return false;
    if (isFolderOnDisk(d)) return true;
  }
  return false;
}

Result<std::string> siteSpelling(std::string_view folder, std::string_view spelling) {
  // A folder-less store has no inside: resolving against the working folder
  // would let a failed open write wherever the process happens to be.
  if (text::trim(folder).empty()) return Error(kErrOutside);
  const std::string root = path::clean(folder);
  const std::string_view trimmed = text::trim(spelling);
  const std::string cleaned = path::clean(trimmed);

  // An absolute path names a site file by the folder as spelled, or by the
  // resolved folder, which is how confine answers.
  std::string base;
  if (path::startsWith(cleaned, "/")) {
    const std::string siteReal = realFolder(root);
    if (insideSite(root, cleaned)) {
      base = root;
    } else if (siteReal != root && insideSite(siteReal, cleaned)) {
      base = siteReal;
    }
  }
  if (base.empty() && absLooksLikeHostPath(root, trimmed)) return Error(kErrOutside);

  std::string relPath;
  if (!base.empty()) {
    auto r = path::rel(base, cleaned);
    if (!r || *r == "." || path::startsWith(*r, "..")) return Error(kErrOutside);
    relPath = *r;
  } else {
    relPath = DecodeRel(spelling);
  }
  relPath = path::clean(relPath);
  // A top-level name that merely begins with two dots ("..x") is refused
  // too, as the lock keys refuse it.
  if (path::startsWith(relPath, "..")) return Error(kErrOutside);
  return relPath;
}

Result<std::string> siteAbs(std::string_view folder, std::string_view spelling) {
  auto rel = siteSpelling(folder, spelling);
  if (!rel.ok()) return rel.error();
  return confine(path::clean(folder), *rel);
}

Result<std::string> siteRelOfAbs(std::string_view folder, std::string_view absPath) {
  // confine answers below the folder with its links resolved, so the folder
  // is resolved the same way before the prefix is taken off.
  const std::string base = realFolder(path::clean(folder));
  auto r = path::rel(base, absPath);
  if (!r || *r == "." || path::startsWith(*r, "..") || path::startsWith(*r, "/")) {
    return Error(kErrOutside);
  }
  return *r;
}

}  // namespace tevako::core
