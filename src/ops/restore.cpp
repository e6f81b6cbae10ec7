#include "ops/restore.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "core/confine.h"
#include "core/files.h"
#include "core/text.h"
#include "ops/archive.h"
#include "ops/capture.h"
#include "ops/errors.h"
#include "core/path.h"
#include "ops/update_step.h"

namespace tevako::ops {

namespace fs = std::filesystem;

namespace {

// The first uncovered local step of each key, in the order given. A rename
// starts afresh: after it a path names another file or folder than before
// (what was renamed away, or what is made at the old path later), so a step
// after it repeats none before it, and each is needed to take back its own
// change before the rename is taken back.
std::vector<const Step*> earliestLocal(const std::vector<Step>& steps) {
  std::vector<const Step*> kept;
  std::set<std::string> keys;
  for (const Step& s : steps) {
    if (s.Kind != "local" || s.Covered) continue;
    std::string key = s.Action == "rename" ? "rename:" + s.From + ">" + s.To : s.Resource;
    if (keys.insert(key).second) kept.push_back(&s);
    if (s.Action == "rename") keys.clear();
  }
  return kept;
}

// The absolute path of a stored site-relative path, confined as the store
// confines it: a row that leads out by "..", or a path whose folder has
// since been replaced by a link leading out of the site, is refused before
// anything is touched. The site folder itself is no path a step restores.
core::Result<fs::path> inside(std::string_view site, std::string_view rel) {
  TEVAKO_ASSIGN_OR_RETURN(std::string p, core::confine(site, rel));
  return fs::path(std::move(p));
}

core::Error fsError(std::string_view doing, const fs::path& p, const std::error_code& ec) {
  return core::osError(std::string(doing) + " " + p.string(), ec);
}

core::Status removeTree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
  // A path below a file cannot exist: a step recorded for a change that
  // then failed (a folder asked for inside a file) has nothing to take back.
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
    return fsError("removing", p, ec);
  }
  return core::okStatus();
}

// What stood at the path before a "modify" or "delete": "" for a file
// whose bytes are in "before.raw", else the before.state marker.
core::Result<std::string> beforeState(std::string_view site, const Step& s) {
  auto state = ReadArchive(site, s.ArchiveDir, kBeforeState);
  if (state.ok()) return std::string(core::text::trim(*state));
  if (state.error().is(core::kFileNotFound)) return std::string();
  return std::move(state).error();
}

core::Status putBack(std::string_view site, const Step& s,
                     std::vector<std::string>& restored) {
  if (s.Action == "mkdir" || s.Action == "create") {
    TEVAKO_ASSIGN_OR_RETURN(fs::path p, inside(site, s.Resource));
    TEVAKO_RETURN_IF_ERROR(removeTree(p));
    restored.push_back(s.Resource);
    return core::okStatus();
  }
  if (s.Action == "modify" || s.Action == "delete") {
    TEVAKO_ASSIGN_OR_RETURN(fs::path p, inside(site, s.Resource));
    TEVAKO_ASSIGN_OR_RETURN(std::string state, beforeState(site, s));
    if (state == kStateAbsent) {
      std::error_code ec;
      fs::remove(p, ec);
    } else if (state == kStateFolder) {
      // A file made at the folder's place later in the run is in the way;
      // its own "create" step was dropped in favour of this older one.
      std::error_code ec;
      if (fs::exists(fs::symlink_status(p, ec)) && !fs::is_directory(fs::symlink_status(p, ec))) {
        fs::remove(p, ec);
      }
      TEVAKO_RETURN_IF_ERROR(core::makeDirs(p));
    } else {
      TEVAKO_ASSIGN_OR_RETURN(std::string bytes, ReadArchive(site, s.ArchiveDir, "before.raw"));
      // A folder made at the file's place later in the run is in the way;
      // its own "mkdir" step was dropped in favour of this older one, and
      // what the run put inside it has been taken out already (newer steps
      // go first). Only an empty folder goes: anything still in it was not
      // made by the run, and the write below then fails and says so.
      std::error_code ec;
      if (fs::is_directory(fs::symlink_status(p, ec)) && fs::is_empty(p, ec)) fs::remove(p, ec);
      TEVAKO_RETURN_IF_ERROR(core::makeDirs(p.parent_path()));
      TEVAKO_RETURN_IF_ERROR(core::writeFileAtomic(p, bytes, core::kModeFile));
    }
    restored.push_back(s.Resource);
    return core::okStatus();
  }
  if (s.Action == "rename") {
    TEVAKO_ASSIGN_OR_RETURN(fs::path from, inside(site, s.From));
    TEVAKO_ASSIGN_OR_RETURN(fs::path to, inside(site, s.To));
    std::error_code ec;
    fs::file_status st = fs::symlink_status(to, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return fsError("looking at", to, ec);
    if (fs::exists(st)) {
      TEVAKO_RETURN_IF_ERROR(core::makeDirs(from.parent_path()));
      fs::rename(to, from, ec);
      if (ec && ec != std::errc::no_such_file_or_directory) return fsError("moving back", to, ec);
    }
    restored.push_back(s.From);
    return core::okStatus();
  }
  return core::okStatus();
}

}  // namespace

core::Status RestoreStepsLocal(std::string_view site, const std::vector<Step>& steps,
                               std::vector<std::string>& restored, const core::Clock& clock) {
  if (core::text::trim(site).empty()) return core::Error(kErrNoSite);
  std::vector<const Step*> kept = earliestLocal(steps);
  std::reverse(kept.begin(), kept.end());
  for (const Step* s : kept) {
    TEVAKO_RETURN_IF_ERROR(putBack(site, *s, restored));
    (void)MarkCovered(site, s->RunID, s->Step, "", true, clock);
  }
  return core::okStatus();
}

}  // namespace tevako::ops
