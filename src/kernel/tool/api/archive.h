// The archive taken before a back-office write: the object's prior state
// read from the CMS, reduced to the body that writes it back, and recorded
// with the body about to be written as one "api" step of the operation
// ledger. Undo finds the step by run and replays or compensates it from the
// archive files:
//   before.raw    the prior state as read ("空" when nothing existed)
//   before.body   the body that restores it through the same function
//   written.body  what the write sends (passwords masked)
//   before.html   the page's prior HTML (page writes, when it had some)
//   before.file, prior-<i>.file   local or downloaded file bytes
//
// When the prior state cannot be read or recorded the write is refused
// with a text that begins "无法存档，未改后台：" and the CMS is not called.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "kernel/tool/api_catalog.h"
#include "kernel/tool/env.h"
#include "ops/step.h"

namespace tevako::kernel::tool::api {

// The start of every refusal to write for want of an archive.
inline constexpr std::string_view kNoArchive = "无法存档，未改后台：";
// A refusal: kNoArchive followed by `why`.
core::Error refuseArchive(std::string_view why);

// How the prior state of one write function is taken.
struct writePlan {
  std::string_view Read;   // the read that gives it; "" for creations and uploads
  bool Create = false;     // only creates: nothing exists before
  bool HTML = false;       // the prior body carries page HTML under "content"
  bool NoUndo = false;     // the prior state cannot be written back
  bool Batch = false;      // takes a list of uuids (a batch snapshot)
  std::string_view Field;  // batch price changes: the changed number
};
// The plan of a write function; null for reads and for functions sent
// without an archive.
const writePlan* beforePlan(std::string_view name);

// The prior state of one write.
struct priorState {
  std::string Raw;   // before.raw
  std::string Body;  // before.body
  std::map<std::string, std::string> Files;  // further archive files
  std::string Action;  // "empty", "clear", "upload", "delete", "refund", "price" or "write"
  bool Reversible = false;
  std::string Uncovered;  // why undo cannot cover it; "" when it can
  std::string From;       // the local file behind an upload
};

// One catalogue read sent through ServerExec on `c`: the row of `name`,
// the arguments padded to what it takes, the request built with
// request() (a download for downloaddoc). Fails with "窗口未接上服务器"
// without the hook, "没有读接口 <name>" for an unknown name, the building
// error, or the hook's error unchanged.
core::Result<std::string> directRead(Env* e, const core::Context& c, std::string_view name,
                                     std::vector<std::string> args);

// The body that writes back the prior state `reply` of `name`, compact JSON
// with sorted keys; "" when none can be cut.
std::string clipBefore(std::string_view name, std::string_view reply);

// The body to archive when nothing could be cut from a prior state that is
// an object, and the note that then keeps the step from being covered
// ("" for none); none when the function has no such fall-back.
struct emptyFallback {
  std::string_view body;
  std::string_view note;
};
std::optional<emptyFallback> emptyBefore(std::string_view name);

// The prior state of a write of `row` with `args` under `plan`. Fails with
// an archive refusal; the CMS is then not written.
core::Result<priorState> fetchBefore(Env* e, const core::Context& c, const std::vector<std::string>& args,
                                     const writePlan& plan, const apiFn& row);

// Reads the prior state and records the step before the write of `row`
// with `args` (for savepage, the page HTML already filled in) as built into
// `request`. A step whose RunID is empty means none was recorded: no Env,
// no site folder, or a function without a plan; the write then goes out
// without an archive. An error is the refusal to write.
core::Result<ops::Step> archiveBeforeWrite(Env* e, const core::Context& c, const std::vector<std::string>& args,
                                           const apiFn& row, const APIRequest& request);

// After a successful write with a recorded step: a creating write tags the
// step with the uuids it made, or marks it irreversible when it made none;
// an upload tags it with the document's uuid likewise. Ledger errors are
// ignored.
void tagWrittenStep(Env* e, std::string_view name, std::string_view reply, const ops::Step& step);

// After every successful write: the uuids a creating write made join
// Env::Created, so that a failed read of them later in the turn is no
// refusal.
void noteCreated(Env* e, std::string_view name, std::string_view reply);

}  // namespace tevako::kernel::tool::api
