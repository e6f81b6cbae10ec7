/*
 * Runs whole-file writes as a chain of guards, one store write and a shared landing step. A
 * refusal returns at once, so the store is written only after the guards have passed; landWrite
 * then reads the file back and finishes the call. Both tools draw on the same write budget, and it
 * is charged before the content is looked at, so a blank body uses up a call too.
 */
#include "kernel/tool/files/write.h"

#include <fmt/format.h>

#include "kernel/catalog/catalog.h"
#include "kernel/tool/files/write_guard.h"
#include "kernel/tool/quote_guard.h"

namespace tevako::kernel::tool::files {

namespace {


// Runs a guard whose refusal marks the path as failed this turn.
core::Status marking(Env* e, std::string_view path, core::Status st) {
  if (!st.ok()) markWriteFail(e, path);
  return st;
}

}  // namespace

core::Result<std::string> writeFile(Env* e, std::string_view path, std::string_view content,
                                    std::string_view overwrite, const localfs::Store& store) {
  const std::string tool(catalog::kWriteFile);
  TEVAKO_RETURN_IF_ERROR(denySitePublish(e, path, "文件不要写到网页目录，请保留在草稿", &store));
  TEVAKO_RETURN_IF_ERROR(guardWriteBudget(e));
  if (core::Status st = rejectBlankWrite(tool, content); !st.ok()) {
    // The wording depends on an earlier failure, so it is chosen before this
    // one is marked.
    core::Error err = writeFailError(e, path, st.error());
    markWriteFail(e, path);
    return err;
  }
  // A failed look-up counts as an existing file: the tighter limit applies.
  auto exists = store.Exists(path);
  const bool isNew = exists.ok() && !*exists;
  TEVAKO_RETURN_IF_ERROR(marking(e, path, rejectHugeWrite(path, content, isNew)));
  TEVAKO_RETURN_IF_ERROR(marking(e, path, rejectIncompleteHTML(path, content)));
  // From here on a refusal leaves the path unmarked, so it does not change how writeFailError
  // words a later blank write.
  TEVAKO_RETURN_IF_ERROR(rejectQuoteItemSlots(e, content));
  TEVAKO_RETURN_IF_ERROR(guardOnePage(e, path));
  TEVAKO_ASSIGN_OR_RETURN(std::string written, writeExactPath(path, content, isOverwriteFlag(overwrite), store));
  return landWrite(e, written, content, true,
                   [&](size_t chars) { return fmt::format("已写入 {}，共 {} 字", written, chars); }, store);
}

core::Result<std::string> writeDraft(Env* e, std::string_view title, std::string_view content,
                                     const localfs::Store& store) {
  const std::string tool(catalog::kWriteDraft);
  // Only the guards and failure marks use this name, built from the raw title. The store returns
  // the path it really wrote, and landWrite works with that one.
  const std::string nominal = "草稿/" + std::string(title) + ".html";
  TEVAKO_RETURN_IF_ERROR(guardWriteBudget(e));
  if (core::Status st = rejectBlankWrite(tool, content); !st.ok()) {
    core::Error err = writeFailError(e, nominal, st.error());
    markWriteFail(e, nominal);
    return err;
  }
  TEVAKO_RETURN_IF_ERROR(rejectIncompleteHTML(nominal, content));
  TEVAKO_RETURN_IF_ERROR(rejectQuoteItemSlots(e, content));
  TEVAKO_RETURN_IF_ERROR(guardOnePage(e, nominal));
  TEVAKO_ASSIGN_OR_RETURN(std::string written, store.WriteDraft(title, content));
  return landWrite(e, written, content, false,
                   [&](size_t chars) { return fmt::format("已写入草稿 {}，共 {} 字", written, chars); }, store);
}

}  // namespace tevako::kernel::tool::files
