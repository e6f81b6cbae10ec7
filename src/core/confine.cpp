#include "core/confine.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "core/files.h"
#include "core/path.h"
#include "core/text.h"

namespace tevako::core {

namespace fs = std::filesystem;

namespace {

// The path with every symbolic link resolved; nullopt unless all of it exists.
std::optional<std::string> resolveLinks(const std::string& p) {
  std::error_code ec;
  fs::path r = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return r.string();
}

}  // namespace

bool within(std::string_view folder, std::string_view path) {
  const std::string f = path::clean(folder);
  const std::string p = path::clean(path);
  if (f == "/") return p.starts_with('/');
  return path::isOrUnder(p, f);
}

Result<std::string> confine(std::string_view folder, std::string_view rel) {
  if (text::trim(folder).empty()) return Error(kErrOutside);
  // The system ends a name at a NUL byte, so the file acted on would not be
  // the one checked here ("a/..\0/b" is "a/.." to it).
  if (folder.find('\0') != std::string_view::npos || rel.find('\0') != std::string_view::npos) {
    return Error(kErrOutside);
  }
  const std::string root = path::clean(folder);
  const std::string cleaned = path::clean(rel);
  if (cleaned == "." || path::escapes(cleaned)) return Error(kErrOutside);
  const std::string joined = path::join(root, cleaned);
  // Resolved paths are compared with the resolved folder, so that a site
  // folder below a symbolic link still holds its own files.
  const std::string rootReal = resolveLinks(root).value_or(root);
  if (present(joined)) {
    auto real = resolveLinks(joined);
    if (!real || !within(rootReal, *real)) return Error(kErrOutside);
    return *real;
  }
  // Not there yet: the nearest ancestor that resolves decides where a writer
  // would land. An ancestor that is present but does not resolve (a dangling
  // link) is refused.
  std::string cur = joined;
  for (;;) {
    std::string up = path::dir(cur);
    if (up == cur || up == ".") return joined;
    cur = up;
    auto real = resolveLinks(cur);
    if (!real) {
      // Not there: a writer would make it, so the folder above decides.
      if (!present(cur)) continue;
      // Another writer may have made it between the two looks: it is
      // resolved again, and only what still does not resolve is a
      // dangling link. The answer rests on this one look, never on a
      // third that could see a folder made after it.
      real = resolveLinks(cur);
      if (!real) return Error(kErrOutside);
    }
    auto rest = path::rel(cur, joined);
    if (!rest || *rest == "." || path::escapes(*rest) || !within(rootReal, *real)) {
      return Error(kErrOutside);
    }
    return path::join(*real, *rest);
  }
}

}  // namespace tevako::core
