// The work folder of a chat or time job and the work list kept there.
//
// Every work id owns the folder WorkRoot(id) inside the site folder
// ("工件/chat/w-…" or "工件/job/j-…"), which holds 清单.md (this file's
// SaveScoped), the scene and summary files, and one folder per item. The
// live list exists twice — as 清单.md and as JSON in the dialogue state —
// and LiveScoped decides which counts: a file with items always wins.
//
// Site folders are plain texts. Only SaveScoped takes a lock (the
// process-wide workLock of its file); readers take none, and saves replace
// the file atomically, so a reader sees the old or the new list whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "kernel/work/worklist.h"

namespace tevako::kernel::work {

// The refusal of a save whose version is older than the file's.
inline constexpr core::ErrorKind kErrStaleWorkList{"清单已被更新"};

// "job" for an id whose trimmed text begins with "j-", else "chat".
std::string WorkKind(std::string_view workID);
// The trimmed id with every "/", "\" and ".." made "_" (one pass from the
// left, no overlaps: "a/../b" gives "a___b"); "w-none" for a blank id.
std::string safeWorkID(std::string_view workID);
// "工件/" + kind + "/" + safe id, relative to the site folder.
std::string WorkRoot(std::string_view workID);
// The name of an item's folder inside its work folder. Item ids come from
// model output and stored JSON, so the id is made safe the way a work id is
// (safeWorkID: "/", "\" and ".." made "_"), and a lone "." (the work folder
// itself) becomes "_"; a blank id names the folder "turn". The same id
// always gives the same folder, and it always lies directly in the work
// folder.
std::string itemFolder(std::string_view itemID);

// The real path of the site-relative folder `rel` (a work, item or kind
// folder), made with its parents when missing. Links on the way are
// followed only while they stay inside the site folder (core::confine):
// one that leads out is refused with core::kErrOutside, so nothing written
// into the folder lands outside the site. A file written there by rename
// (core::writeFileAtomic) replaces a link of its name instead of following
// it; a file read there is confined on its own (core::confine).
core::Result<std::string> madeWorkFolder(std::string_view siteFolder, std::string_view rel);

// The list of 清单.md in the work folder of `workID`, with that WorkID;
// nullopt for a blank site folder or id, and for a file that cannot be read.
std::optional<WorkList> ReadScoped(std::string_view siteFolder, std::string_view workID);
// The same read without the blank tests (the read inside SaveScoped).
std::optional<WorkList> readScopedUnlocked(std::string_view siteFolder, std::string_view workID);

// Saves the list as 清单.md in the work folder of its WorkID, under the
// file's workLock for the whole read-check-write. Version 0 becomes the
// file's version + 1 (1 without a file); a version below the file's is
// refused with kErrStaleWorkList ("清单已被更新（rev F），拒绝用旧版本 V
// 覆盖") and nothing is written; an equal or higher version is written as
// it is. A refusal of the site store's write guard, and folder and file
// errors, are returned unchanged. A blank site folder or WorkID is a
// success that writes nothing. The file is replaced atomically.
core::Status SaveScoped(std::string_view siteFolder, const WorkList& list);

// The live list: the work file of `workID` when it has items; else the
// decoded JSON (taking `workID` when it names none), or the work file of
// the id the JSON names when that has items. Never fails; with nothing
// found, the empty list carrying `workID`.
WorkList LiveScoped(std::string_view siteFolder, std::string_view workID, std::string_view workJSON);

// The new list of a re-plan with ids settled against the previous one:
// items that repeat an old item (same Who, same trimmed What) take its id
// in order; others keep their own id when it is an unused old id, or get a
// fresh "t<n>" above every old id; dependencies follow the renaming; and
// an item that ends up with an old item's id receives its yield. Version
// and WorkID of `next` pass through. `next` is returned unchanged when
// either list has no items.
WorkList MergeItemIDs(const WorkList& prev, const WorkList& next);

// n for a trimmed id "t<n>" (n optionally signed; text after it ignored),
// else 0 ("T3" gives 0).
int64_t workIDNum(std::string_view id);

// Moves the site's old single list ("待办任务/清单.md") once into a work
// folder of its own. Does nothing when the marker "待办任务/.migrated"
// exists. A list with open items is saved under a new id "w-legacy-<ns>"
// with "来源.txt", the marker holds that id, and the work is recorded in the
// ledger as open; returns the new id. Without such a list only the marker
// ("停写") is written. When the save fails nothing is marked, so the next
// call tries again. Reports no errors.
std::optional<std::string> MigrateLegacyWork(std::string_view siteFolder,
                                             const core::Clock& clock = core::systemClock());

// What a chat or job that closes with open work reports: the work id, the
// current item's goal (or task), where it stopped (its executor " — " its
// task) and the options "继续", "放弃", "先搁着". Empty for a blank id or a
// list without open items. Reads nothing.
CloseNote CloseFor(std::string_view siteFolder, std::string_view workID, const WorkList& list);

// The trimmed text of the work folder's "断点.md"; "" for a blank site
// folder or id, or a file that cannot be read.
std::string BreakpointText(std::string_view siteFolder, std::string_view workID);

// The four index lines handed to agents (progress, breakpoint, the item's
// context log and state; item "turn" when blank); none for a blank id.
std::vector<std::string> IndexPaths(std::string_view workID, std::string_view itemID);
// IndexPaths for no item, then "已收口项总结 <root>/<folder>/总结.md" for
// every sub-folder of the work folder that holds a 总结.md, in name order.
// With a blank site folder, or a work folder that cannot be listed, only
// the index lines.
std::vector<std::string> ItemPaths(std::string_view siteFolder, std::string_view workID);

}  // namespace tevako::kernel::work
