// The proof of work of the current work item: what really happened while
// its executor ran, so that a planner cannot tick an item nobody did.
//
// The turn kernel arms the record (ArmWorkProof) each time the plan agent
// dispatches the current item's executor; the local tools, the site API
// tools and the runner of outside tools feed it; the work-list tools ask
// requireWorkProof before ticking an item and clear the record afterwards.
// Independently of any item, every changed path waits in pendingPaths until
// the turn guard takes it after the tool call (TakePendingPaths), so each
// recorded call knows the paths it changed.
//
// Everything runs on the turn's thread; a null Env is a no-op.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "kernel/tool/env.h"
#include "kernel/work/worklist.h"

namespace tevako::kernel::tool {

// Arms the record for the item (id trimmed): everything recorded before is
// dropped, the quotation ids known now are set aside (quoteAt), and
// pendingPaths, FailRouted, APILoaded, CapLoaded and NeedCaps are cleared.
void ArmWorkProof(Env* e, std::string_view itemID);

// The record back to its zero value: disarmed, nothing recorded.
void clearWorkProof(Env* e);

// Records changed site paths: each with backslashes made "/" and trimmed,
// blanks skipped, appended to pendingPaths and, while armed, to Changed,
// each once.
void noteWorkPaths(Env* e, const std::vector<std::string>& paths);

// The bookkeeping of every committed change of the site folder: the paths
// recorded as changed (noteWorkPaths), ModifiedCount grown by one and the
// browser reads of this turn (BrowseSeen, BrowseMiss) forgotten, since the
// pages they saw may be gone.
void noteLocalChange(Env* e, const std::vector<std::string>& paths);

// One verification hit of the local tools; counted while armed.
void noteWorkVerify(Env* e);

// One successful outside-tool or MCP call; counted while armed.
void NoteWorkExt(Env* e);

// The changed paths not yet taken, which are then forgotten; empty when
// there are none.
std::vector<std::string> TakePendingPaths(Env* e);

// Whether `item` may be ticked: success, or a "work_proof" refusal saying
// what is missing. Items of executors other than api, exec, local and
// exttool need no proof. A deletion item passes when its targets are gone
// and is refused while they exist; a result file on disk (a regular file of
// more than 0 bytes) passes; otherwise the armed record must hold what the
// item's executor does (writes, back-office calls, verification hits,
// outside-tool calls).
core::Status requireWorkProof(const Env* e, const kernel::work::WorkItem& item);

// ---- Helpers of the check ----

// Whether a result of the item lies on disk (found), and whether any of its
// targets, target file or references named a file at all.
struct ResultOnDisk {
  bool found = false;
  bool namesFile = false;
};
ResultOnDisk workResultOnDisk(const Env* e, const kernel::work::WorkItem& item);

// Whether the files an item's targets and target file name are gone:
// decided only when some candidate names a file.
struct TargetsAbsent {
  bool gone = false;
  bool decided = false;
};
TargetsAbsent workTargetsAbsent(const Env* e, const kernel::work::WorkItem& item);

// A target or reference read as a site file: "file:" marks one; otherwise a
// text with "/" or whose last element has a "." names one. The path has
// "/" separators and no leading or trailing "/". isFile false for a bare
// uuid, a name without a dot, or an empty rest.
struct ProofFileRef {
  std::string rel;
  bool isFile = false;
};
ProofFileRef workProofFileRef(std::string_view text);

// The absolute path of `rel` inside the site folder, links resolved; none
// when `rel` is empty, rooted, or leads out of the folder.
std::optional<std::string> workProofPath(std::string_view siteFolder, std::string_view rel);

// True when the item records that a same-result circuit break handed its
// data over in a file card (its progress, last reason, constraints and
// inputs hold "相同结果熔断" and "文件卡").
bool workFileCardHandoff(const kernel::work::WorkItem& item);

}  // namespace tevako::kernel::tool
