// The guards and the commit step that every local tool which changes a page
// shares: the publish gate, the per-turn write budget, the refusal of bodies
// that are only omission notes (a reading copy, a file card, a slimmed
// earlier call), the size limits, the completeness check of a page, the
// one-page rule of a work item, the overwrite rule, the read-back check, the
// per-turn failure marks, and the page checks after the write.
//
// The Env may be null: every guard that needs it then passes and every mark
// is skipped. Everything runs on the turn's thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "kernel/tool/env.h"
#include "localfs/store.h"

namespace tevako::kernel::tool::files {

// Whole-page and node writes allowed per turn.
inline constexpr int kWriteBudget = 30;

// The steps of a node edit, ending the node tools' refusals and hints.
extern const std::string_view kNodeEditSteps;

// The publish gate: with an Env, asks ForbidsPublish (on every call, so the
// user's wish is read whatever the path); when publishing is forbidden and
// the path lies under "网页/" (as spelled or, with a store, as it resolves
// through a link inside the site), the "no_publish" refusal naming `reason`.
core::Status denySitePublish(Env* e, std::string_view path, std::string_view reason,
                             const localfs::Store* store = nullptr);

// Counts one write in WriteCalls; beyond kWriteBudget the refusal. A
// refused call stays counted.
core::Status guardWriteBudget(Env* e);

// True when the text holds any of the ten markers of a text that is not a
// file body (omitted body, reading copy, cut text, file card, …).
bool omittedBody(std::string_view text);

// Refuses a blank body or one that is an omission note; `tool` "replacenode"
// gets the wording of a node fragment.
core::Status rejectBlankWrite(std::string_view tool, std::string_view text);

// The size limits in characters: none for a new page, 30000 for an existing
// page, 8000 for any other file; exactly the limit passes.
core::Status rejectHugeWrite(std::string_view path, std::string_view text, bool isNew);

// For a path ending in ".html" or ".htm" (any case): refuses an omission
// note, and wraps the page model's refusal of an incomplete page as
// "写入「path」未落盘。…". Other paths pass.
core::Status rejectIncompleteHTML(std::string_view path, std::string_view text);

// While the work item may change one page only: refuses a page other than
// the one it already wrote. Files that are not pages always pass.
core::Status guardOnePage(const Env* e, std::string_view path);

// True for "1", "yes", "true", "是" or "覆盖", trimmed, any case.
bool isOverwriteFlag(std::string_view text);

// Writes `content` at `path` through the store. An existing file outside
// "草稿" is only overwritten with the flag; else the refusal, and nothing is
// written. Returns the path written; the store's errors unchanged.
core::Result<std::string> writeExactPath(std::string_view path, std::string_view content, bool overwrite,
                                         const localfs::Store& store);

// Reads the file back: its characters when it holds `text` byte for byte;
// else "写入后读不回 …" or "写入 … 后核对失败：…".
core::Result<size_t> confirmWritten(std::string_view path, std::string_view text, const localfs::Store& store);

// The per-turn failure marks of paths, and the page the child agent wrote.
void markWriteFail(Env* e, std::string_view path);
void clearWriteFail(Env* e, std::string_view path);
void noteWroteHTML(Env* e, std::string_view path);

// For a path that already failed this turn, the advice not to send the same
// omission note again; otherwise `err` unchanged.
core::Error writeFailError(const Env* e, std::string_view path, const core::Error& err);

// True when the last segment's extension, lower-cased, is ".html" or ".htm".
bool htmlPath(std::string_view path);

// Hands the changed paths under "文档" to the DropKnowledge hook, once.
void dropDocs(const Env* e, const std::vector<std::string>& paths);

// The problem lines of the pages among `paths` as they are on disk (links
// and images that lead nowhere, colours outside the palette when asked).
std::vector<std::string> finishHTMLWrite(const std::vector<std::string>& paths, bool palette,
                                         const localfs::Store& store);

// The error of a write that landed but failed its page checks: of kind
// guard::ErrWriteCheck, "写后校验未过。" followed by the text and the
// numbered problems with the fix.
core::Error unsoundWriteErr(std::string_view text, const std::vector<std::string>& problems);

// The last step of every page-changing tool: forgets the remembered node
// id, checks the written pages, and either records the paths as changed
// (proof of work, ModifiedCount, browse caches dropped) and returns `text`,
// or fails with unsoundWriteErr leaving the files as written.
core::Result<std::string> commitHTMLWrite(Env* e, const std::vector<std::string>& paths, bool palette,
                                          std::string_view text, const localfs::Store& store);

// The common end of a tool that wrote `text` to the page or file `path`:
// the read-back (a failure marks the path and is returned, the file stays
// as written), the failure mark cleared, the page noted for the one-page
// rule, the knowledge documents dropped when `dropDoc`, the image fill, and
// commitHTMLWrite of the reply that `reply` builds from the characters read
// back, followed by the image note on a line of its own.
core::Result<std::string> landWrite(Env* e, std::string_view path, std::string_view text, bool dropDoc,
                                    const std::function<std::string(size_t chars)>& reply,
                                    const localfs::Store& store);

}  // namespace tevako::kernel::tool::files
