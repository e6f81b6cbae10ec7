// The visible top entries of a site and the search for a file by its name.
#include <filesystem>
#include <functional>
#include <system_error>

#include "core/text.h"
#include "core/path.h"
#include "localfs/internal/listing.h"
#include "localfs/internal/tree_rules.h"
#include "localfs/paths.h"
#include "localfs/store.h"

namespace tevako::localfs {

namespace internal {

// Expects the bare name of a top-level entry, not a path.
bool programFile(std::string_view name) {
  if (name == "ops" || name == "logo" || name == "cache" || name == "工件") return true;
  for (std::string_view suffix : {".db", ".db-wal", ".db-shm", ".db-journal"}) {
    // The size test must come first: for a name shorter than the suffix the subtraction would wrap
    // and substr would throw.
    if (name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix) {
      return true;
    }
  }
  return false;
}

// Lower is better: "物料/图片/a.png" ranks 0, "物料/a.png" 1, "文档/a.png" 2. The slash before 图片 is
// required, so a top-level "图片/a.png" ranks 3.
int assetRank(std::string_view path) {
  if (imageName(path) && path.find("/图片/") != std::string_view::npos) return 0;
  if (core::path::startsWith(path, "物料/")) return 1;
  if (core::path::startsWith(path, "文档/")) return 2;
  return 3;
}

// A file given as rel is passed to fn by itself, so callers need not check what a top entry is.
// Whatever cannot be resolved or listed is skipped silently; an unreadable folder looks like an
// empty one.
void walkFiles(const Store& s, const std::string& rel,
               const std::function<void(const std::string& rel)>& fn) {
  auto path = s.abs(rel);
  if (!path.ok()) return;
  std::error_code ec;
  auto st = std::filesystem::symlink_status(*path, ec);
  if (ec) return;
  if (st.type() != std::filesystem::file_type::directory) {
    fn(rel);
    return;
  }
  auto entries = listDir(*path);
  if (!entries.ok()) return;
  for (const DirEntry& e : *entries) {
    if (hidden(e.name)) continue;
    std::string child = rel + "/" + e.name;
    if (e.dir) {
      walkFiles(s, child, fn);
    } else {
      fn(child);
    }
  }
}

}  // namespace internal

core::Result<std::vector<std::string>> Store::visibleTops() const {
  // These three are returned even when absent from disk, so callers must cope with missing ones.
  // Other folders follow, then files, and 草稿 comes last if it is listed.
  std::vector<std::string> tops = {"网页", "物料", "文档"};
  TEVAKO_ASSIGN_OR_RETURN(auto entries, internal::listDir(Root));
  bool drafts = false;
  std::vector<std::string> folders, files;
  for (const internal::DirEntry& e : entries) {
    if (e.name == "草稿") {
      drafts = true;
      continue;
    }
    if (internal::hidden(e.name) || e.name == "网页" || e.name == "物料" || e.name == "文档" ||
        internal::programFile(e.name)) {
      continue;
    }
    (e.dir ? folders : files).push_back(e.name);
  }
  tops.insert(tops.end(), folders.begin(), folders.end());
  tops.insert(tops.end(), files.begin(), files.end());
  if (drafts) tops.push_back("草稿");
  return tops;
}

// Only the base name counts and the folder given is ignored: "x/a.png" can return "物料/a.png". No
// match, ".." anywhere in the text or a failed listing all give "".
std::string Store::FindByBase(std::string_view text) const {
  std::string decoded = DecodeRel(text);
  if (decoded.empty() || decoded.find("..") != std::string::npos) return "";
  std::string wanted(core::text::trim(core::path::base(decoded)));
  if (wanted.empty() || wanted == ".") return "";
  wanted = foldSpaces(wanted);
  auto tops = visibleTops();
  if (!tops.ok()) return "";
  std::string best;
  int bestRank = 0;
  for (const std::string& top : *tops) {
    internal::walkFiles(*this, top, [&](const std::string& rel) {
      if (foldSpaces(core::path::base(rel)) != wanted) return;
      int rank = internal::assetRank(rel);
      // Strict less-than keeps the first hit among equal ranks, so the order of visibleTops breaks
      // ties and a draft loses them to files in other tops.
      if (best.empty() || rank < bestRank) {
        best = rel;
        bestRank = rank;
      }
    });
  }
  return best;
}

}  // namespace tevako::localfs
