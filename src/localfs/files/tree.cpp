// The resource tree: every visible entry of the site with its page and lock
// marks.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <system_error>

#include "core/files.h"
#include "localfs/errors.h"
#include "core/path.h"
#include "core/text.h"
#include "localfs/internal/listing.h"
#include "localfs/locks.h"
#include "localfs/paths.h"
#include "localfs/store.h"

namespace tevako::localfs {

namespace fs = std::filesystem;

namespace {

// A small file's bytes in as few system calls as the size allows: meta
// files are a few hundred bytes, and a tree reads hundreds of them.
std::optional<std::string> readSmall(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    out.append(buf, static_cast<size_t>(n));
    // A regular file reads short only at its end.
    if (static_cast<size_t>(n) < sizeof buf) break;
  }
  ::close(fd);
  return out;
}

// A name whose site path is its folder's key, "/" and itself: nothing in it
// that the lock key's decoding (quotes, escapes, references, query marks,
// blanks) would change.
bool plainName(std::string_view name) {
  // The key is trimmed of the whole Unicode white-space set, so a name that
  // ends in an ideographic or no-break space is not its own key either.
  if (name.empty() || core::text::trim(name).size() != name.size()) return false;
  return name.find_first_of("%&\\?#\"'`+\t\n\r\f\v") == std::string_view::npos;
}

// The node marks of one tree entry from the lock set, given its folder's.
struct LockMark {
  bool plain = false;     // the resource is its own lock key
  bool readOnly = false;  // valid when plain
};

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
    if (ec) return core::statError(std::string(rel), ec);
    Node n;
    n.Resource = std::string(rel);
    n.Name = core::path::base(rel);
    n.Dir = st.type() == fs::file_type::directory;
    // The entry may lie below a locked folder: the full test here, then
    // each entry below inherits from its folder.
    LockMark mark{true, false};
    if (!locks_.empty()) {
      applyLock(n, locks_);
      mark = {n.Resource == slashClean(n.Resource), n.ReadOnly};
    }
    if (n.Dir) {
      TEVAKO_RETURN_IF_ERROR(children(absPath, mark, n));
    } else {
      // No listing of its folder to go by: the confined meta read.
      if (auto m = s_.readMeta(n.Resource); m.ok()) applyMeta(*m, n);
      draftName(n);
    }
    return n;
  }

 private:
  // Sets the lock marks of `n`, an entry of a folder whose mark is
  // `parent` (plain meaning the folder's key and this name are both plain).
  LockMark markOf(Node& n, LockMark parent) const {
    if (locks_.empty()) return {true, false};
    if (!parent.plain) {
      applyLock(n, locks_);
      return {false, n.ReadOnly};
    }
    n.Locked = locks_.count(n.Resource) > 0;
    n.ReadOnly = parent.readOnly || n.Locked;
    return {true, n.ReadOnly};
  }

  core::Status children(const std::string& absPath, LockMark mark, Node& n) {
    TEVAKO_ASSIGN_OR_RETURN(auto entries, internal::listDir(absPath));
    // The meta files of the folder's pages are among its hidden entries;
    // a page whose meta file is not listed has none and is not looked for.
    std::map<std::string_view, const internal::DirEntry*> metas;
    for (const internal::DirEntry& e : entries) {
      if (internal::hidden(e.name) && !e.dir) metas.emplace(e.name, &e);
    }
    open_.push_back(absPath);
    // Folders first, then files, each in the listing's name order.
    std::vector<Node> folders, files;
    core::Status result;
    for (const internal::DirEntry& e : entries) {
      if (internal::hidden(e.name)) continue;
      Node child;
      child.Resource = n.Resource + "/" + e.name;
      child.Name = e.name;
      std::string childAbs = absPath + "/" + e.name;
      child.Dir = e.dir;
      bool loop = false;
      if (e.link) {
        auto resolved = s_.abs(child.Resource);
        // A link that leads out of the site or nowhere is not part of the
        // site; one bad link must not take the whole tree away.
        if (!resolved.ok() && resolved.error().is(kErrOutside)) continue;
        if (!resolved.ok()) {
          result = resolved.error();
          break;
        }
        std::error_code ec;
        auto st = fs::status(*resolved, ec);
        if (ec == std::errc::no_such_file_or_directory) continue;
        if (ec) {
          result = core::statError(child.Resource, ec);
          break;
        }
        childAbs = std::move(*resolved);
        child.Dir = st.type() == fs::file_type::directory;
        // A link back to a folder being listed would repeat it forever: it
        // is shown, but not entered.
        loop = child.Dir && cycle(childAbs);
      }
      LockMark childMark = markOf(child, LockMark{mark.plain && plainName(e.name), mark.readOnly});
      if (child.Dir) {
        if (!loop) {
          core::Status st = children(childAbs, childMark, child);
          if (!st.ok()) {
            if (st.error().is(core::kFileNotFound)) continue;  // vanished meanwhile
            result = std::move(st);
            break;
          }
        }
        folders.push_back(std::move(child));
      } else {
        page(absPath, e, metas, child);
        files.push_back(std::move(child));
      }
    }
    open_.pop_back();
    TEVAKO_RETURN_IF_ERROR(result);
    n.Children = std::move(folders);
    n.Children.reserve(n.Children.size() + files.size());
    for (Node& f : files) n.Children.push_back(std::move(f));
    return {};
  }

  bool cycle(const std::string& target) const {
    for (const std::string& p : open_) {
      if (core::path::isOrUnder(p, target)) return true;
    }
    return false;
  }

  // `folderAbs` is the listed folder: a page's meta lies beside the name it
  // is listed under, even when that name is a link into another folder.
  void page(const std::string& folderAbs, const internal::DirEntry& e,
            const std::map<std::string_view, const internal::DirEntry*>& metas, Node& n) {
    auto meta = metas.find("." + e.name + ".page.json");
    if (meta != metas.end()) {
      if (meta->second->link) {
        // A meta file that is a link is read only where it stays inside.
        if (auto m = s_.readMeta(n.Resource); m.ok()) applyMeta(*m, n);
      } else if (auto text = readSmall(folderAbs + "/" + meta->second->name)) {
        pageMeta m;
        if (decodeMeta(*text, m).ok()) applyMeta(m, n);
      }
    }
    draftName(n);
  }

  static void applyMeta(const pageMeta& m, Node& n) {
    if (!m.title.empty()) n.Name = m.title;
    n.Path = m.path;
    n.UUID = m.uuid;
    n.InNav = m.inNav;
    n.Unpublished = m.unpublished;
  }

  // A draft page without a title shows its name without ".html"; only the
  // exact lower-case ending goes, so 草稿/Readme.HTML keeps its name.
  static void draftName(Node& n) {
    const std::string fileName = core::path::base(n.Resource);
    if (n.Name == fileName && fileName.ends_with(".html") && IsDraft(n.Resource)) {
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
