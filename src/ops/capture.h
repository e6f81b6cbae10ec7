// Capture of local changes: every change the site store makes to a file or
// folder of a site during a run is recorded, with the bytes needed to take
// it back, before the change is made.
#pragma once

#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/error.h"

namespace tevako::ops {

// Archive files of local steps besides "before.raw" (the exact bytes of the
// file before the change, never masked).
//
// "before.state" says what stood at the path when it was no file: "absent"
// for a "create", "folder" for the removal of a folder. Keeping this out of
// "before.raw" means every file content, whatever its bytes, is restored
// as it was.
inline constexpr std::string_view kBeforeState = "before.state";
inline constexpr std::string_view kStateAbsent = "absent";
inline constexpr std::string_view kStateFolder = "folder";

// What a file operation is about to do.
struct CaptureRequest {
  std::string SessionID;
  std::string RunID;
  std::string WorkID;
  std::string ItemID;
  std::string Resource;  // site-relative path
  std::string Action;    // "" (plain write), "create", "modify", "mkdir", "delete" or "rename"
  std::string Content;   // the new bytes of a write
  std::string From;      // rename: the old path
  std::string To;        // rename: the new path
};

// True for paths never captured: "ops", "logo" and "工件" with everything
// under them, and every path that begins "site.db". `cleaned` is a cleaned
// site-relative path.
bool skipLocal(std::string_view cleaned);

// Records the change as "local" steps (RecordStep) before the caller makes
// it. Nothing is recorded when the site folder or run tag is blank, when
// the cleaned resource is empty, "." or skipped, for a write of the exact
// present content, a "mkdir" of an existing path, a "rename" with a blank
// old or new path, a "delete" of a missing path, or any other action word.
// Whether a write creates or modifies is decided by the disk, not the word.
// A "create" or "mkdir" whose folders are missing records a "mkdir" step
// for each of them first, outermost first, so the restore takes away the
// folders the change makes along with it.
// Removing a folder records a "delete" step for every file and folder
// beneath it first (deepest first, with the files' bytes), then one for the
// folder itself, so the whole removal can be restored.
//
// Success means the change may be made. Fails with kErrOutside for a
// resource that cleans to a path outside the site folder, with the error of
// looking at or reading the path, or with RecordStep's error; the caller
// must then leave the path alone. Steps recorded for files beneath a folder
// before a failure stay.
core::Status CaptureLocal(std::string_view site, const CaptureRequest& request,
                          const core::Clock& clock = core::systemClock());

}  // namespace tevako::ops
