// Resolving loosely named paths to the one existing file meant.
#include <filesystem>
#include <system_error>

#include "core/text.h"
#include "core/path.h"
#include "localfs/internal/listing.h"
#include "localfs/internal/tree_rules.h"
#include "localfs/paths.h"
#include "localfs/store.h"

namespace tevako::localfs {

std::string Store::LocateImage(std::string_view text) const {
  std::string decoded = DecodeRel(text);
  if (!decoded.empty() && decoded.find("..") == std::string::npos && !exists(decoded) &&
      imageName(core::path::base(decoded))) {
    std::string hit = FindByBase(decoded);
    if (!hit.empty()) return hit;
  }
  return decoded;
}

namespace {

// The first entry of `folder` (name order, hidden names skipped) whose
// folded name is `baseName`, or a file whose page title is it (or its stem,
// or it less ".html"); "" when none or when the folder cannot be listed.
std::string matchDir(const Store& s, std::string_view folder, std::string_view baseName) {
  auto path = s.abs(folder);
  if (!path.ok()) return "";
  auto entries = internal::listDir(*path);
  if (!entries.ok()) return "";
  const std::string wanted = foldSpaces(baseName);
  const std::string stem = foldSpaces(baseName.substr(0, baseName.size() - core::path::ext(baseName).size()));
  for (const internal::DirEntry& e : *entries) {
    if (internal::hidden(e.name)) continue;
    std::string rel = core::path::join(folder, e.name);
    if (foldSpaces(e.name) == wanted) return rel;
    if (e.dir) continue;
    auto meta = s.readMeta(rel);
    if (!meta.ok() || core::text::trim(meta->title).empty()) continue;
    std::string title = foldSpaces(meta->title);
    if (title == wanted || title == stem || title + ".html" == wanted) return rel;
  }
  return "";
}

// Appends to `noted` every file under `folder` (depth first, name order,
// hidden names skipped) whose folded name equals the folded `baseName`.
void collect(const Store& s, std::string_view folder, std::string_view baseName,
             std::vector<std::string>& noted) {
  const std::string wanted = foldSpaces(baseName);
  internal::walkFiles(s, std::string(folder), [&](const std::string& rel) {
    if (foldSpaces(core::path::base(rel)) == wanted) noted.push_back(rel);
  });
}

}  // namespace

std::string Store::Resolve(std::string_view text) const {
  const std::string cleaned = core::path::clean(core::text::trim(DecodeRel(text)));
  if (cleaned == "." || cleaned == "*" || cleaned.find("..") != std::string::npos ||
      exists(cleaned)) {
    return cleaned;
  }
  if (std::string hit = LocateImage(cleaned); hit != cleaned && exists(hit)) return hit;
  const std::string folder = core::path::dir(cleaned);
  const std::string baseName = core::path::base(cleaned);
  if (folder != ".") {
    if (std::string hit = matchDir(*this, folder, baseName); !hit.empty()) return hit;
  }
  auto tops = visibleTops();
  if (!tops.ok()) return cleaned;
  std::vector<std::string> noted;
  const std::string wanted = foldSpaces(baseName);
  for (const std::string& top : *tops) {
    if (!exists(top)) continue;
    auto path = abs(top);
    std::error_code ec;
    if (path.ok() && std::filesystem::is_directory(*path, ec)) {
      collect(*this, top, baseName, noted);
    } else if (foldSpaces(top) == wanted) {
      noted.push_back(top);
    }
  }
  return noted.size() == 1 ? noted[0] : cleaned;
}

}  // namespace tevako::localfs
