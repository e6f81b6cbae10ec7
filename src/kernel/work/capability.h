// Whether a work item's executor can do the item, and moving an item whose
// work lies beyond its executor to the general executor "exec".
//
// The capability catalogue belongs to the tool packages, which sit above
// this one: they install three lookups as the hooks below when the program
// starts, before any work list is parsed, and nothing changes them later.
// Until then (and in tools that never install them) every non-empty
// capability name counts as known, no text names an executor and every name
// is its own canonical form.
//
// Refusals go through policy::Reject, so each is counted under its rule
// ("unknown_capability", "wrong_who") and reads "被拒（rule）：reason。可以怎么做：hint".
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "kernel/work/worklist.h"

namespace tevako::kernel::work {

// Capability name → whether the catalogue holds a capability of that name.
extern std::function<bool(std::string_view)> CapabilityKnown;
// Free text → the executor ("local", "api", "paint", "schedule", "exttool")
// of the capability the text names or describes, or "".
extern std::function<std::string(std::string_view)> CapabilityExec;
// Text → the catalogue name of the capability it names, or "".
extern std::function<std::string(std::string_view)> CanonicalCapability;

// Capabilities this engine names itself.
inline constexpr std::string_view kCapPageEdit = "page-edit";
inline constexpr std::string_view kCapFileManage = "file-manage";

// The back-office tool names (46) and the local tool names (20) that, named
// in an item's text, tell which executor it needs; both from the tool
// catalogue (catalog::ItemAPINames, catalog::ItemLocalNames).
extern const std::span<const std::string_view> apiToolNames;
extern const std::span<const std::string_view> localToolNames;

// Nothing when the item's executor can do it, else a counted refusal
// telling the planner how to fix the line:
//   exec   — a need the catalogue does not know ("unknown_capability"; only
//            with CapabilityKnown installed);
//   local  — back-office work with no local page ("wrong_who", 改派 api);
//   paint  — file or back-office work ("wrong_who", 改派 local 或 api);
//   api    — local-tool work without publishing or uploading ("wrong_who",
//            改派 local).
// Items with a blank executor or task, and other executors, pass. The item
// is not changed.
core::Status CheckItemCapability(const WorkItem& item);

// Canonicalises every item's needs, then moves to "exec", in place: an
// image, time-job or outside-tool item that must write site files (adding
// its old executor and "page-edit" to its needs); a local or api item whose
// needs belong to another executor; and a local or api item that
// CheckItemCapability refuses (the refusal is counted, then dropped).
// Returns one note per moved item, in item order. Version and WorkID stay.
std::vector<std::string> RouteByNeeds(WorkList& list);

// An image, time-job or outside-tool item that must write site files: its
// text names local-file work, it needs page-edit or file-manage, or one of
// its targets is a site file outside the work folders.
bool roleNeedsSiteWrite(const WorkItem& item);
// A target that is a site file outside the work folders ("工件/"): after
// backslashes become "/" and a leading "file:" is dropped, not blank, and
// it or the target as given looks like a file (looksFileTarget).
bool siteWriteTarget(std::string_view target);

// ---- text tests ----

// True when the lower-cased, trimmed token occurs in `text` (which callers
// pass lower-cased) with no ASCII digit, "_" or lower-case ASCII letter in
// the byte right before or right after it. An empty token never matches.
bool tokenContains(std::string_view text, std::string_view token);
// A back-office (local) tool name occurs in the lower-cased text as a token.
bool apiToolNamed(std::string_view text);
bool localToolNamed(std::string_view text);
// Local-file work: a local tool is named, or an ".html" page is to be
// replaced, changed or written ("换成", "替换", "改成", "写入").
bool definiteLocal(std::string_view text);
// Back-office work: a back-office tool is named, or a quotation item is to
// be soft-deleted without any local-file work.
bool definiteAPI(std::string_view text);
// Publishing or uploading is asked for, and not refused ("不发布", "不要发布").
bool publishOrUpload(std::string_view text);
// A target is a site file (not a "file:" reference), or the text names an
// ".html" page or something under "网页/".
bool hasLocalPage(std::string_view text, const std::vector<std::string>& targets);
// The needs trimmed, lower-cased and canonicalised (CanonicalCapability,
// when it answers), blanks and repeats dropped, order kept.
std::vector<std::string> canonicalCaps(const std::vector<std::string>& needs);

}  // namespace tevako::kernel::work
