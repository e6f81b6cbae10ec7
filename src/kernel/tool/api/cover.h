// Covering back-office writes: a new write that brings an object back to
// the state the archive recorded before an "api" step, never over a change
// made online since that step. Compensations go straight to ServerExec (no
// pipeline: no guards, no archive, no read cache). Each one that succeeds
// is recorded in the ledger as a "cover" step, which no undo takes back.
//
// Ledger marks: a covered step is marked covered with its partial note as
// reason; a step whose object changed online (and the other cases the
// compensations name) keeps the reason and stays uncovered; any other
// failure leaves the ledger alone, so the next undo tries again.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "kernel/tool/api/archive_json.h"
#include "kernel/tool/api/undo.h"
#include "kernel/tool/api_catalog.h"
#include "kernel/tool/env.h"
#include "ops/step.h"

namespace tevako::kernel::tool::api {

// The reason kept in the ledger when the object changed online.
inline constexpr std::string_view kChangedOnline = "线上已变，未盖";

// One covered write: its covered text and its partial note (either may be
// empty).
struct coverOutcome {
  std::string covered;
  std::string partial;
};

// Walks `steps` newest first (the list's last entry first) and covers each:
// an irreversible step, a refused consent (asked only with `ask`) and a
// failed compensation go to Uncovered, the rest to Covered and Partial. One
// step's failure never stops the walk. Only the three lists are filled.
UndoReport coverSteps(Env* e, const core::Context& c, const std::vector<ops::Step>& steps, bool ask);

// Compensates one step. The error's text is the reason shown to the
// operator: "窗口未接上服务器", the archive's read error, kChangedOnline,
// "没有写接口 <fn>", or the builder's or server's error.
core::Result<coverOutcome> coverStep(Env* e, const core::Context& c, const ops::Step& step);

// Covers the uncovered api steps of the running turn (e->TurnID) whose
// function is `fn` and whose resource, or submitted file, is `resource`
// (an empty filter passes all), without asking; then clears the publish
// marks. "只关闸门" when nothing matched (nothing else happens then); the
// ledger's error text as Message when the steps cannot be listed; an
// empty report without an Env, a site folder or a turn id.
UndoReport CoverWritten(Env* e, const core::Context& c, std::string_view fn, std::string_view resource);

// After a failed page check (`args` in the check's parameter order, `err`
// its error): takes back this turn's page saves that submitted the checked
// page file, but only when the page was really opened and the failure is
// the page's own (navigation, scripted steps, capture) and not a time-out.
// Refusals, a browser that could not start and outside addresses cover
// nothing.
void noteBrowseFail(Env* e, const std::vector<std::string>& args, const core::Status& err);

// Whether the object of `step` still holds what the step wrote: a blank
// written body always does; else the present state (the function's paired
// read) must match it field by field. A failed or unreadable read does not.
bool sameWritten(Env* e, const core::Context& c, std::string_view written, const ops::Step& step);

// The written value against the present one (null pointers are absent
// values): objects by the written keys (a written "******" skipped, a key
// missing online matching only a blank written value), lists element by
// element, scalars by scalarEqual.
bool subsetMatch(const Json* written, const Json* present);
// Absent, null, an empty list, or a string blank after trimming.
bool blankValue(const Json* v);
// The same printed form, or both forms read as numbers within 1e-9.
bool scalarEqual(const Json& a, const Json& b);
// The trimmed text, re-encoded compact with sorted keys when it is JSON.
std::string canonical(std::string_view text);

// The request that writes `body` back through `row` for `step`: the step's
// resource in the slot, then the body whole (raw rows, rows without body
// names) or its string members in the row's body order.
core::Result<APIRequest> replayRequest(std::string_view body, const apiFn& row, const ops::Step& step);

// ---- Per-function compensations ----
// Each takes the step's before body and written body, marks the step in
// the ledger and records the cover step where its algorithm says so, and
// answers like coverStep.

using Compensation = core::Result<coverOutcome>(Env* e, const core::Context& c, std::string_view before,
                                                std::string_view written, const ops::Step& step);

Compensation coverCreated;
Compensation coverDeletedPage;
Compensation coverClearPages;
Compensation coverRecreate;
Compensation coverSoftDelete;
Compensation coverDeletedDoc;
Compensation coverUploadedDoc;
Compensation coverBatchDelete;
Compensation coverBatchPrice;

// The archived menu body adjusted to the present menu: items whose uuid is
// gone online lose it (created anew), items whose parent is gone lose it
// (promoted, counted in the note).
std::pair<std::string, std::string> navRestoreBody(Env* e, const core::Context& c, std::string_view archived);

// Creates a page shell and saves its body; the new uuid. A shell created
// before a failed save stays.
core::Result<std::string> recreatePage(Env* e, const core::Context& c, std::string_view title, std::string_view path,
                                       std::string_view content);

// Uploads an archived document of `step` again; the new uuid.
core::Result<std::string> reuploadDoc(Env* e, const core::Context& c, std::string_view uuid, std::string_view name,
                                      std::string_view file, const ops::Step& step);

// Whether the present menu names the page uuid anywhere (a failed read: no).
bool navPoints(Env* e, const core::Context& c, std::string_view pageUUID);

// Whether a read reply shows a soft-deleted object.
bool softDeleted(std::string_view reply);

// The body that creates a deleted role or adapter again from its archived
// read; "" when nothing usable is left.
std::string recreateBody(std::string_view fn, std::string_view archived);

// `v` with every "page_uuid" text that `swap` maps replaced, at any depth.
Json swapPageUUIDs(Json v, const std::map<std::string, std::string>& swap);

// Records the cover step of `step` (kind and action "cover", function
// "cover:" + its function, resource its step number) with before.body =
// `written` and covered.body = `before`. Ledger errors are ignored.
void recordCover(Env* e, std::string_view written, std::string_view before, const ops::Step& step);

// The non-empty trimmed parts of a comma-separated resource.
std::vector<std::string> splitIDs(std::string_view resource);

}  // namespace tevako::kernel::tool::api
