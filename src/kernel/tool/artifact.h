// Artifacts: results too long to hand to the model whole, written as files
// under the site folder's "工件" folder and shown as file cards that name
// them; the readartifact tool that reads them back piece by piece; the
// id-list artifacts the proof of work spills; and the removal of "spill"
// folders when a work list is finished.
//
// Layout (an external interface: the operator finds these files, and agents
// quote their paths in later turns):
//   工件/<kind>/<work id>/<item>/<name>-<HHMMSS><NNNNNN>.json|.txt
// kind and work id are the work folder (work::WorkRoot) of the dialogue
// state's WorkID, or of "w-session" without one; a time-job run without a
// work id writes into 工件/job/w-session, since a time job may read only job
// artifacts. item is the armed proof's item id, else "turn". HHMMSS is the
// local time of the save, NNNNNN the process-wide counter modulo 10^6. The
// extension is ".json" only for a text that is valid JSON.
//
// Artifacts bypass the site store (no lock, version or ledger step). A file
// is created exclusively: a name already taken moves the counter on, so an
// artifact an agent still quotes is never replaced. Links are never
// followed out of the site, neither to write, nor to read, nor to walk.
//
// The counter is the only shared state and is updated atomically (a time
// job and the chat may save at the same moment); the rest runs on the
// turn's thread. A null Env fails or does nothing as each contract says.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "kernel/tool/env.h"

namespace tevako::kernel::tool {

// The name rule of artifact files and item folders: trimmed; "/", "\", ":",
// "*", "?", '"', "<", ">" and "|" made "_"; control characters (U+0000 to
// U+001F, U+007F to U+009F) dropped; invalid UTF-8 bytes made U+FFFD;
// trimmed again; "x" when nothing is left.
std::string safeArtifactName(std::string_view name);

// The artifact folder of the current call, relative to the site folder
// (see the file comment). An item id that names no folder of its own ("."
// or ".." after the name rule) becomes "_", so the item folder always lies
// directly in the work folder.
std::string artifactDir(const Env* e);

// Writes `text` byte for byte as a new artifact (folders 0755, file 0644)
// and returns its path relative to the site folder with "/" separators.
// Fails with "站点目录为空，无法落盘工件" without a site folder; folder and
// write errors are returned as they come, and a partly written file is
// removed.
core::Result<std::string> SaveArtifact(Env* e, std::string_view name, std::string_view text);

// The text the model is to see of a tool result: the trimmed text when it
// has at most 4000 characters (empty stays empty); else it is saved as an
// artifact and the file card of it is returned; when the save fails, the
// card without a path and with the note "约 N 字，落盘失败：<error>。不要把下
// 面当原文去覆盖文件。".
std::string SlimToolResult(Env* e, std::string_view name, std::string_view text);

// The readartifact tool. Accepts a path under "工件" (a leading "file:" is
// dropped) with an optional "#n" anchor; refuses an empty path, one outside
// "工件" (with the hint to use readfile), one holding "..", and one of the
// other kind of run (allowArtifact). An older path directly under 工件/
// (工件/t1/a.txt) is read from the current work folder. A context log
// "对话.md" is read one section at a time (readDialogSlice); any other file
// comes back whole up to 8000 characters, as a file card when longer. A
// read that fails, or a link that leads out of the site, gives "读工件失败：
// <error>".
core::Result<std::string> ReadArtifact(Env* e, std::string_view path);

// The path to read for `path` (under "工件", no anchor): itself when
// allowArtifact accepts it; else, with a work id in the state and a rest
// not under "chat/" or "job/", the same rest under the current work folder
// when it exists ("读工件失败：<error>" when it does not); else the refusal.
core::Result<std::string> resolveArtifact(const Env* e, std::string_view path);

// Whether this run may read `path` (under "工件"): top-level files of
// "工件" always; "chat/" only outside a time-job run ("定时任务不能读前台工件
// <path>"); "job/" only in one ("前台不能读定时工件 <path>"); anything else
// "只能读本会话工件或工件顶层台账，不能读 <path>".
core::Status allowArtifact(const Env* e, std::string_view path);

// One section of a context log: sections are separated by "\n---\n" and
// counted from 1 over the whole file; the number is the decimal integer
// after the last "#" of `display` (1 when none, zero, negative or not a
// number; the last section when beyond). The section is trimmed and cut to
// 8000 characters with a note naming `display`; a pointer "下一段：" to the
// next section follows when there is one.
std::string readDialogSlice(std::string_view content, std::string_view display);

// Saves a plain-text list of identifiers: "# <name>", "# 共 N 条" (N counts
// every identifier handed in), then every non-blank identifier trimmed, one
// per line. Returns "" and writes nothing for an empty list; errors of
// SaveArtifact unchanged.
core::Result<std::string> WriteIDListArtifact(Env* e, std::string_view name, const std::vector<std::string>& ids);

// Removes every real folder named "spill" under the work folder of the
// state's WorkID (under the whole kind folder without one), with its
// content. Links are neither removed through nor walked into; errors are
// ignored. Nothing without a site folder.
void ClearArtifacts(Env* e);

// The same removal under the work folder of `workID` alone; nothing for a
// blank id. Closing a work clears its own spill folders this way, after the
// session's id is gone, so no other work of the kind loses its spill.
void ClearWorkArtifacts(Env* e, std::string_view workID);

// The walk of ClearArtifacts below the real folder `folder`.
void clearSpill(const std::string& folder);

// Sets the process-wide artifact counter; the next save uses value + 1.
// For tests.
void setArtifactSeqForTesting(int64_t value);

}  // namespace tevako::kernel::tool
