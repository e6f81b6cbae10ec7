// The resource tree: every visible entry of the site with its page and lock
// marks.
#include <filesystem>
#include <map>
#include <system_error>

#include "core/files.h"
#include "localfs/errors.h"
#include "localfs/internal/lexical.h"
#include "localfs/internal/listing.h"
#include "localfs/locks.h"
#include "localfs/paths.h"
#include "localfs/store.h"

namespace tevako::localfs {

namespace fs = std::filesystem;

namespace {

core::Error statError(const std::string& rel, const std::error_code& ec) {
  std::string msg = "looking at " + rel + ": " + ec.message();
  if (ec == std::errc::no_such_file_or_directory) return core::Error(core::kFileNotFound, msg);
  return core::Error(msg);
}

// One tree build. Paths are carried both as site paths and as resolved
// absolute paths: an entry that is not a link lies where its listed folder
// lies, so only links need the full confinement of Store::abs, which would
// otherwise cost several system calls for every one of thousands of files.
class TreeWalk {
 public:
  TreeWalk(const Store& s, const LockSet& locks) : s_(s), locks_(locks) {}

  core::Result<Node> top(std::string_view rel) {
    TEVAKO_ASSIGN_OR_RETURN(std::string absPath, s_.abs(rel));
    std::error_code ec;
    auto st = fs::status(absPath, ec);
    if (ec) return statError(std::string(rel), ec);
    Node n;
    TEVAKO_RETURN_IF_ERROR(build(std::string(rel), absPath, st.type() == fs::file_type::directory,
                                 /*metaEntry=*/nullptr, n));
    return n;
  }

 private:
  // Fills `n` for the entry at `rel`/`absPath`. `metaEntry` is the listed
  // entry of its meta file when the caller listed its folder (null when the
  // folder holds none), or null without a listing, in which case the meta
  // is read through the confined path.
  core::Status build(const std::string& rel, const std::string& absPath, bool dir,
                     const internal::DirEntry* metaEntry, Node& n, bool listed = false) {
    n.Resource = rel;
    n.Name = internal::base(rel);
    n.Dir = dir;
    if (dir) {
      TEVAKO_RETURN_IF_ERROR(children(rel, absPath, n));
    } else {
      page(rel, absPath, metaEntry, listed, n);
    }
    if (!locks_.empty()) applyLock(n, locks_);
    return {};
  }

  core::Status children(const std::string& rel, const std::string& absPath, Node& n) {
    TEVAKO_ASSIGN_OR_RETURN(auto entries, internal::listDir(absPath));
    // The meta files of the folder's pages are among its hidden entries;
    // a page whose meta file is not listed has none, and is not looked for.
    std::map<std::string, const internal::DirEntry*> metas;
    for (const internal::DirEntry& e : entries) {
      if (internal::hidden(e.name) && !e.dir) metas.emplace(e.name, &e);
    }
    open_.push_back(absPath);
    for (const internal::DirEntry& e : entries) {
      if (internal::hidden(e.name)) continue;
      const std::string childRel = rel + "/" + e.name;
      std::string childAbs = absPath + "/" + e.name;
      bool dir = e.dir;
      if (e.link) {
        auto resolved = s_.abs(childRel);
        // A link that leads out of the site or nowhere is not part of the
        // site; one bad link must not take the whole tree away.
        if (!resolved.ok() && resolved.error().is(kErrOutside)) continue;
        if (!resolved.ok()) {
          open_.pop_back();
          return resolved.error();
        }
        std::error_code ec;
        auto st = fs::status(*resolved, ec);
        if (ec == std::errc::no_such_file_or_directory) continue;
        if (ec) {
          open_.pop_back();
          return statError(childRel, ec);
        }
        childAbs = *resolved;
        dir = st.type() == fs::file_type::directory;
        if (dir && cycle(childAbs)) {
          // A link back to a folder being listed would repeat it forever.
          Node loop;
          loop.Resource = childRel;
          loop.Name = e.name;
          loop.Dir = true;
          if (!locks_.empty()) applyLock(loop, locks_);
          n.Children.push_back(std::move(loop));
          continue;
        }
      }
      auto meta = metas.find("." + e.name + ".page.json");
      Node child;
      core::Status st = build(childRel, childAbs, dir, meta == metas.end() ? nullptr : meta->second,
                              child, /*listed=*/true);
      if (!st.ok()) {
        if (st.error().is(core::kFileNotFound)) continue;  // vanished meanwhile
        open_.pop_back();
        return st;
      }
      n.Children.push_back(std::move(child));
    }
    open_.pop_back();
    sortTreeNodes(n.Children);
    return {};
  }

  bool cycle(const std::string& target) const {
    for (const std::string& p : open_) {
      if (internal::isOrUnder(p, target)) return true;
    }
    return false;
  }

  void page(const std::string& rel, const std::string& absPath, const internal::DirEntry* metaEntry,
            bool listed, Node& n) {
    core::Result<pageMeta> meta = core::Error(core::kFileNotFound);
    if (!listed || (metaEntry && metaEntry->link)) {
      // No listing to go by, or a meta file that is a link: the confined read.
      meta = s_.readMeta(rel);
    } else if (metaEntry) {
      auto text = core::readFile(internal::dir(absPath) + "/" + metaEntry->name);
      if (text.ok()) {
        pageMeta m;
        if (decodeMeta(*text, m).ok()) meta = std::move(m);
      }
    }
    if (meta.ok()) {
      if (!meta->title.empty()) n.Name = meta->title;
      n.Path = meta->path;
      n.UUID = meta->uuid;
      n.InNav = meta->inNav;
      n.Unpublished = meta->unpublished;
    }
    const std::string fileName = internal::base(rel);
    // Only the exact lower-case ending goes: 草稿/Readme.HTML keeps its name.
    if (n.Name == fileName && IsDraft(rel) && fileName.ends_with(".html")) {
      n.Name = fileName.substr(0, fileName.size() - 5);
    }
  }

  const Store& s_;
  const LockSet& locks_;
  std::vector<std::string> open_;  // resolved folders being listed, outermost first
};

}  // namespace

core::Result<std::vector<Node>> Store::Tree() const {
  TEVAKO_ASSIGN_OR_RETURN(auto tops, visibleTops());
  TEVAKO_ASSIGN_OR_RETURN(LockSet locks, lockPaths());
  std::vector<Node> out;
  out.reserve(tops.size());
  for (const std::string& top : tops) {
    TEVAKO_ASSIGN_OR_RETURN(Node n, TreeWalk(*this, locks).top(top));
    out.push_back(std::move(n));
  }
  return out;
}

core::Result<Node> Store::walk(std::string_view path, const LockSet& locks) const {
  return TreeWalk(*this, locks).top(path);
}

}  // namespace tevako::localfs
