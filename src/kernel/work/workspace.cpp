/*
 * Stores each work list in its own folder of the site and finds, renumbers, migrates and reports
 * on such lists. WorkRoot turns a work id into a folder path, and confine resolves it against the
 * site before a list is read or written. SaveScoped holds the file's lock from reading the saved
 * revision until the new text is in place; ReadScoped takes no lock and relies on the file being
 * replaced whole. LiveScoped prefers a file with items to the JSON copy. MigrateLegacyWork brings
 * open work from the old single file into this layout through SaveScoped.
 */
#include "kernel/work/workspace.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "core/confine.h"
#include "core/files.h"
#include "core/path.h"
#include "core/text.h"
#include "kernel/text/strings.h"
#include "kernel/work/numbers.h"
#include "kernel/work/workfile.h"
#include "kernel/work/worktext.h"
#include "localfs/locks.h"
#include "ops/ids.h"
#include "ops/runs.h"

namespace tevako::kernel::work {

using namespace text;

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLegacyDir = "待办任务";
// The presence of this file ends the migration for a site. MigrateLegacyWork tests this path but
// writes the file as ".migrated" in the resolved folder, so the two names must change together.
constexpr std::string_view kMarker = "待办任务/.migrated";

std::string workFileRel(std::string_view workID) {
  return WorkRoot(workID) + "/" + std::string(kWorkFileName);
}

std::string siteJoin(std::string_view site, std::string_view rel) { return core::path::join(site, rel); }

// A file of the site read where it really lies inside the site folder.
core::Result<std::string> readInSite(std::string_view site, std::string_view rel) {
  TEVAKO_ASSIGN_OR_RETURN(std::string path, core::confine(site, rel));
  return core::readFile(path);
}

}  // namespace

// Any id that does not begin with "j-", a blank one included, counts as a chat. The kind is part
// of the folder path, so another rule here would leave existing lists unfound.
std::string WorkKind(std::string_view workID) {
  std::string_view t = core::text::trim(workID);
  return t.starts_with("j-") ? "job" : "chat";
}

std::string safeWorkID(std::string_view workID) {
  std::string_view t = core::text::trim(workID);
  if (t.empty()) return "w-none";
  std::string out;
  out.reserve(t.size());
  // Separators and pairs of dots become "_", so "a/../b" gives "a___b", "..." gives "_." and
  // "v1.2" stays as it is. Going byte by byte does not split UTF-8 text, as these ASCII signs
  // never occur inside a longer character.
  for (size_t i = 0; i < t.size();) {
    if (t[i] == '/' || t[i] == '\\') {
      out += '_';
      ++i;
    } else if (t.compare(i, 2, "..") == 0) {
      out += '_';
      i += 2;
    } else {
      out += t[i++];
    }
  }
  return out;
}

std::string WorkRoot(std::string_view workID) { return "工件/" + WorkKind(workID) + "/" + safeWorkID(workID); }

std::string itemFolder(std::string_view itemID) {
  if (core::text::trim(itemID).empty()) return "turn";
  std::string name = safeWorkID(itemID);
  // A single dot passes safeWorkID unchanged and would name the work's own folder, mixing the
  // item's files with those of the work.
  return name == "." ? "_" : name;
}

core::Result<std::string> madeWorkFolder(std::string_view siteFolder, std::string_view rel) {
  // Resolved before anything is made, so a path refused here creates no folders.
  TEVAKO_ASSIGN_OR_RETURN(std::string folder, core::confine(siteFolder, rel));
  TEVAKO_RETURN_IF_ERROR(core::makeDirs(folder));
  // Made now, the folder is looked at once more: a link put on the way
  // meanwhile must not lead the writes out.
  return core::confine(siteFolder, rel);
}

// Takes no lock, so that SaveScoped can call it while holding the file's mutex, which must not be
// locked twice by one thread. The file text carries no work id, so the argument supplies it.
std::optional<WorkList> readScopedUnlocked(std::string_view siteFolder, std::string_view workID) {
  auto text = readInSite(siteFolder, workFileRel(workID));
  if (!text.ok()) return std::nullopt;
  WorkList list = ParseWorkMarkdown(*text);
  list.WorkID = workID;
  return list;
}

std::optional<WorkList> ReadScoped(std::string_view siteFolder, std::string_view workID) {
  // A blank work id stops here, because safeWorkID would turn it into "w-none" and read a folder
  // shared by all blank ids.
  if (core::text::trim(siteFolder).empty() || core::text::trim(workID).empty()) return std::nullopt;
  return readScopedUnlocked(siteFolder, workID);
}

core::Status SaveScoped(std::string_view siteFolder, const WorkList& list) {
  std::string_view site = core::text::trim(siteFolder);
  // A blank site or work id is not an error, so an ok status alone does not prove that a file was
  // written.
  if (site.empty() || core::text::trim(list.WorkID).empty()) return core::okStatus();
  std::string rel = workFileRel(list.WorkID);
  // Held to the end, so no other save in this process can come between the revision check and the
  // write. The key joins site and file, so saves of different works do not wait for each other.
  std::lock_guard<std::mutex> hold(workLock(std::string(site) + "\n" + rel));

  WorkList out = list;
  std::optional<WorkList> current = readScopedUnlocked(site, list.WorkID);
  // Version 0 stands for an unknown revision: with rev 5 on file it is saved as 6, with no file as
  // 1. Otherwise a lower number is refused: 4 against 5 fails, while 5 or 7 against 5 is written.
  // The new number goes only into the copy and the file; the caller's list keeps its own.
  if (out.Version == 0) {
    out.Version = current ? work::plusOne(current->Version) : 1;
  } else if (current && current->Version > out.Version) {
    return core::Error(kErrStaleWorkList, fmt::format("清单已被更新（rev {}），拒绝用旧版本 {} 覆盖",
                                                      current->Version, out.Version));
  }
  // Asked before the folder is made, so a refused write leaves no empty folder behind.
  TEVAKO_RETURN_IF_ERROR(localfs::RejectWriteAt(site, rel));
  TEVAKO_ASSIGN_OR_RETURN(std::string folder, madeWorkFolder(site, WorkRoot(list.WorkID)));
  // Replaced whole through a temporary file: a reader, or a crash half way,
  // never meets a cut-off list, which would win over the JSON copy.
  return core::writeFileAtomic(fs::path(folder) / std::string(kWorkFileName), FormatWorkMarkdown(out));
}

WorkList LiveScoped(std::string_view siteFolder, std::string_view workID, std::string_view workJSON) {
  // The file of the given id is tried first, then that of the id inside the JSON, and the JSON
  // itself comes last. A file without items does not win, so the JSON can still supply the list.
  if (!workID.empty()) {
    if (auto file = ReadScoped(siteFolder, workID); file && !file->Items.empty()) return *file;
  }
  WorkList decoded = DecodeWorkList(workJSON);
  if (decoded.WorkID.empty()) decoded.WorkID = workID;
  if (!decoded.WorkID.empty()) {
    if (auto file = ReadScoped(siteFolder, decoded.WorkID); file && !file->Items.empty()) return *file;
  }
  return decoded;
}

int64_t workIDNum(std::string_view id) {
  std::string_view t = core::text::trim(id);
  if (!t.starts_with("t")) return 0;
  t.remove_prefix(1);
  while (!t.empty() && (t[0] == ' ' || t[0] == '\t')) t.remove_prefix(1);
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.empty() || t[0] < '0' || t[0] > '9') return 0;
  int64_t v = 0;
  // Reading stops at the first byte that is no digit, so "t12b" gives 12. "t-3" gives -3, "t--3"
  // fails the digit test above and gives 0, and a number too large for 64 bits gives 0 as well.
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc()) return 0;
  return negative ? -v : v;
}

// Ids are given in three passes: by equal executor and task, by an old id still free, then by
// fresh numbers. With old t1 A, t2 B and new t1 B, t2 C, item B takes t2, C becomes t3, and a
// dependency written as t1 ends as t2. Statuses, version and work id come from the new list.
WorkList MergeItemIDs(const WorkList& prev, const WorkList& next) {
  if (prev.Items.empty() || next.Items.empty()) return next;
  using Key = std::pair<std::string, std::string>;
  std::map<Key, std::deque<size_t>> queues;
  int64_t highest = 0;
  for (size_t i = 0; i < prev.Items.size(); ++i) {
    const WorkItem& old = prev.Items[i];
    // A queue, since a plan may hold the same task twice: the first repeat takes the first old id,
    // the second the next.
    queues[{old.Who, std::string(core::text::trim(old.What))}].push_back(i);
    highest = std::max(highest, workIDNum(old.ID));
  }

  WorkList out = next;
  std::vector<bool> settled(out.Items.size(), false);
  std::set<std::string> taken;
  std::map<std::string, std::string> renamed;  // former id of a new item → its final id

  // Items that repeat an old item take its id, in order.
  for (size_t i = 0; i < out.Items.size(); ++i) {
    WorkItem& it = out.Items[i];
    auto q = queues.find({it.Who, std::string(core::text::trim(it.What))});
    if (q == queues.end() || q->second.empty()) continue;
    const WorkItem& old = prev.Items[q->second.front()];
    q->second.pop_front();
    if (old.ID.empty() || taken.count(old.ID)) continue;
    if (!it.ID.empty()) renamed[it.ID] = old.ID;
    it.ID = old.ID;
    taken.insert(old.ID);
    settled[i] = true;
  }
  // An item may keep its own id when that is an old id no item took.
  std::set<std::string> unmatched;
  for (const auto& [key, q] : queues) {
    for (size_t idx : q) {
      if (!prev.Items[idx].ID.empty()) unmatched.insert(prev.Items[idx].ID);
    }
  }
  // A reworded task that kept its id is settled here: it stays t2, say, and so also receives the
  // yield of the old t2 below.
  for (size_t i = 0; i < out.Items.size(); ++i) {
    WorkItem& it = out.Items[i];
    if (settled[i] || it.ID.empty() || !unmatched.count(it.ID) || taken.count(it.ID)) continue;
    taken.insert(it.ID);
    unmatched.erase(it.ID);
    renamed.emplace(it.ID, it.ID);
    settled[i] = true;
  }
  // Every other item gets a fresh number above the old ones.
  uint64_t counter = static_cast<uint64_t>(highest);
  for (size_t i = 0; i < out.Items.size(); ++i) {
    if (settled[i]) continue;
    WorkItem& it = out.Items[i];
    std::string fresh;
    do {
      // Counting starts above the highest old number, so the number of a dropped item is not
      // reused and a dependency that still names it does not attach to a different task.
      fresh = "t" + std::to_string(++counter);
    } while (taken.count(fresh));
    taken.insert(fresh);
    if (!it.ID.empty()) renamed[it.ID] = fresh;
    it.ID = fresh;
  }
  for (WorkItem& it : out.Items) {
    for (std::string& d : it.DependsOn) {
      // Runs when all ids are final and looks each name up once, so a swap of t1 and t2 is not
      // undone by following the map twice. Names outside the map stay.
      if (auto r = renamed.find(d); r != renamed.end()) d = r->second;
    }
  }
  std::map<std::string, const WorkItem*> oldByID;  // the last old item of each id
  for (const WorkItem& old : prev.Items) oldByID[old.ID] = &old;
  for (WorkItem& it : out.Items) {
    if (auto o = oldByID.find(it.ID); o != oldByID.end()) copyItemYield(it, *o->second);
  }
  return out;
}

std::optional<std::string> MigrateLegacyWork(std::string_view siteFolder, const core::Clock& clock) {
  std::string_view site = core::text::trim(siteFolder);
  if (site.empty()) return std::nullopt;
  // Tested first, so a site already dealt with costs one look and no folder is made.
  if (core::present(siteJoin(site, kMarker))) return std::nullopt;

  // The old folder is written into only where it lies inside the site.
  auto legacyDir = madeWorkFolder(site, kLegacyDir);
  const std::string marker = legacyDir.ok() ? (fs::path(*legacyDir) / ".migrated").string() : "";
  std::optional<WorkList> legacy = ReadWorkFile(site);
  if (!legacy || !legacy->HasPending()) {
    if (legacyDir.ok()) (void)core::writeFileAtomic(marker, "停写\n");
    return std::nullopt;
  }
  WorkList moved;
  // Settled items move along with the open ones, so dependencies on them still resolve.
  moved.Items = legacy->Items;
  moved.Version = legacy->Version;
  moved.WorkID = "w-legacy-" + std::to_string(core::unixNanos(clock.now()));
  // Without a saved copy the old file stays the only one: leave the marker
  // unwritten so that the next load tries again.
  if (!SaveScoped(site, moved).ok()) return std::nullopt;

  if (auto folder = madeWorkFolder(site, WorkRoot(moved.WorkID)); folder.ok()) {
    (void)core::writeFileAtomic(fs::path(*folder) / "来源.txt", "由待办任务/清单.md迁出，旧文件保留不删。\n");
  }
  if (legacyDir.ok()) (void)core::writeFileAtomic(marker, moved.WorkID + "\n");
  std::string run = ops::NewRunID(clock);
  // The ledger row only lists the work; a failure to file it loses nothing.
  (void)ops::SetWorkStatus(site, run, "open", moved.Items.front().What, "chat-legacy", run, moved.WorkID, "",
                           clock);
  return moved.WorkID;
}

CloseNote CloseFor(std::string_view /*siteFolder*/, std::string_view workID, const WorkList& list) {
  if (core::text::trim(workID).empty() || !list.HasPending()) return {};
  // Current gives an empty item when all open ones are blocked or await confirmation. Goal and
  // place are then empty, while the work id and the options are still filled in.
  WorkItem cur = list.Current();
  CloseNote note;
  note.WorkID = workID;
  note.Goal = cur.Goal.empty() ? cur.What : cur.Goal;
  if (!cur.Who.empty() && !cur.What.empty()) {
    note.Where = cur.Who + " — " + cur.What;
  } else {
    note.Where = cur.Who.empty() ? cur.What : cur.Who;
  }
  note.Options = {"继续", "放弃", "先搁着"};
  return note;
}

std::string BreakpointText(std::string_view siteFolder, std::string_view workID) {
  // A blank site folder would read relative to the process's own folder.
  if (core::text::trim(siteFolder).empty() || core::text::trim(workID).empty()) return "";
  auto text = readInSite(siteFolder, WorkRoot(workID) + "/断点.md");
  return text.ok() ? std::string(core::text::trim(*text)) : "";
}

// The lines come from the ids alone, without a look at the disk, so they may name files that do
// not exist. For "w-1" and "t2" the third is "本项对话 工件/chat/w-1/t2/对话.md"; a blank item id uses the
// folder "turn".
std::vector<std::string> IndexPaths(std::string_view workID, std::string_view itemID) {
  if (core::text::trim(workID).empty()) return {};
  std::string root = WorkRoot(workID);
  const std::string dir = itemFolder(itemID);
  return {
      "进度 " + root + "/进度.md",
      "断点 " + root + "/断点.md",
      "本项对话 " + root + "/" + dir + "/对话.md",
      "本项状态 " + root + "/" + dir + "/状态.md",
  };
}

std::vector<std::string> ItemPaths(std::string_view siteFolder, std::string_view workID) {
  std::vector<std::string> lines = IndexPaths(workID, "");
  // A blank site folder names no folder: listing relative to the process's
  // working folder would report someone else's files.
  if (core::text::trim(siteFolder).empty()) return lines;
  std::string root = WorkRoot(workID);
  auto folder = core::confine(siteFolder, root);
  if (!folder.ok()) return lines;
  std::error_code ec;
  fs::directory_iterator it(*folder, ec);
  if (ec) return lines;
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return lines;
    std::error_code ignored;
    if (!it->is_directory(ignored)) continue;
    // Only folders with a summary are listed. An entry that cannot be examined is skipped, and its
    // error stays out of the one that tracks the listing.
    if (!fs::is_regular_file(it->path() / "总结.md", ignored)) continue;
    names.push_back(it->path().filename().string());
  }
  // A failed increment makes the iterator equal to the end, so the loop simply stops. This test
  // then drops the names gathered so far instead of reporting part of them.
  if (ec) return lines;
  // Directories are listed in no fixed order; sorting by bytes makes the result repeatable, with
  // t10 before t2.
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) lines.push_back("已收口项总结 " + root + "/" + n + "/总结.md");
  return lines;
}

}  // namespace tevako::kernel::work
