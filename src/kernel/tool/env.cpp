/*
 * Clears the working state held in an Env and offers small helpers that record into it or read
 * from it. The helpers accept a null Env and then do nothing or return a default, so callers need
 * no check of their own. SetPublishOK and markPaintDown write their flag to the Env and, when
 * there is one, to the constraints of its State, which keeps the two in step.
 */
#include "kernel/tool/env.h"

#include <string>

#include "core/text.h"

namespace tevako::kernel::tool {

// Works field by field, so a new field with per-turn content must be added here. Ctx, Dir, Memory
// and the Trace and Note hooks are left in place.
void Reset(Env& e) {
  e.Reads = 0;
  e.BrowseChecks = 0;
  e.BrowseLastChanged = 0;
  e.ModifiedCount = 0;
  e.Remembered = 0;
  e.WriteCalls = 0;

  e.APIUsed = false;
  e.PortraitWrote = false;
  e.PageSaved = false;
  e.PublishOK = false;
  e.WorkTouched = false;
  e.DirectDispatch = false;
  e.WorkOnePage = false;
  e.PaintDown = false;
  e.quoteItemsLoaded = false;
  e.siteThemeLoaded = false;

  e.Asked.clear();
  e.User.clear();
  e.SavedPage.clear();
  e.SavedPageUUID.clear();
  e.WorkWhat.clear();
  e.WroteHTML.clear();
  e.LastFailFn.clear();
  e.LastFailErr.clear();
  e.lastListRel.clear();
  e.LastPagePath.clear();
  e.LastNodeID.clear();
  e.SiteTheme.clear();
  e.SiteColorBrief.clear();
  e.siteThemeErr.clear();

  e.BrowseSeen.clear();
  e.FetchSeen.clear();
  e.BrowseMiss.clear();
  e.ReadCache.clear();
  e.Uploaded.clear();
  e.QuotationIDs.clear();
  e.QuoteItemIDs.clear();
  e.WriteFailPaths.clear();

  e.ReadPaths.clear();
  e.quoteItems.reset();
  e.StepLog.clear();
  e.Created.clear();
  e.pendingPaths.clear();
  e.readReplay.clear();

  e.WorkProof = WorkProof{};
}

// Clears a subset of what Reset does; StepLog, the last failure and flags such as APIUsed survive.
void ResetChild(Env* e) {
  if (!e) return;
  e->Reads = 0;
  e->ReadPaths.clear();
  e->WorkWhat.clear();
  e->WorkOnePage = false;
  e->WroteHTML.clear();
  e->lastListRel.clear();
  e->readReplay.clear();
}

void SetPublishOK(Env* e, bool ok) {
  if (!e) return;
  e->PublishOK = ok;
  if (e->State) e->State->Constraints.PublishOK = ok;
}

void NoteToolFail(Env* e, std::string_view tool, std::string_view err) {
  if (!e) return;
  std::string name(core::text::trim(tool));
  // These names leave the last recorded failure as it was.
  if (name.empty() || name == "failwork" || name == "api") return;
  e->LastFailFn = name;
  e->LastFailErr = std::string(core::text::trim(err));
  // Repeated failures of one tool in a row share a step: a, a, b, a adds a, b, a to an empty log.
  if (e->StepLog.empty() || e->StepLog.back().Func != name) {
    e->StepLog.push_back(memory::Step{.Func = name});
  }
}

core::Context ctx(const Env* e) {
  if (e && e->Ctx) return *e->Ctx;
  return core::Context::background();
}

void trace(const Env* e, std::string_view title, std::string_view body) {
  if (e && e->Trace) e->Trace(title, body);
}

void note(const Env* e, std::string_view tool, std::string_view status, std::string_view line) {
  if (e && e->Note) e->Note(tool, status, line);
}

// Works on a copy: gaps are filled from the Env's own Dir and Trace, and e->Memory stays
// unchanged.
memory::Memory mem(const Env* e) {
  if (!e) return {};
  memory::Memory m = e->Memory;
  if (m.Dir.empty()) m.Dir = e->Dir;
  if (!m.Trace) m.Trace = e->Trace;
  return m;
}

void markPaintDown(Env* e) {
  if (!e) return;
  e->PaintDown = true;
  if (e->State) e->State->Constraints.PaintDown = true;
}

}  // namespace tevako::kernel::tool
