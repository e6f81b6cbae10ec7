/*
 * Answers a request to read one site file in the form that suits its kind and size. Cheap answers
 * come first, then the read budget is charged, the path is settled and the file is read once.
 * Several dead ends, a missing file among them, are returned as ordinary text that tells the model
 * what to do next.
 */
#include "kernel/tool/files/readfile.h"

#include <fmt/format.h>

#include "core/text.h"
#include "htmldom/complete.h"
#include "kernel/tool/file_card.h"
#include "kernel/tool/page/html_file.h"
#include "kernel/tool/page/lines.h"
#include "kernel/tool/proof.h"
#include "kernel/tool/reads.h"
#include "kernel/work/workspace.h"
#include "localfs/paths.h"

namespace tevako::kernel::tool::files {

namespace {

// More characters than this never reach the model from one file.
constexpr size_t kWholeLimit = 8000;
// A page longer than this is not even carded: the windows are the way in.
constexpr size_t kPageLimit = 30000;

constexpr std::string_view kWorkList = "待办任务/清单.md";

}  // namespace

core::Result<std::string> readFile(Env* e, std::string_view path, const localfs::Store& store) {
  const std::string requested(path);
  if (e && e->Held.contains(requested)) {
    return std::string("此文件上一轮已读过，全文在你的提示词里。不要再读。改其中一段用 replacetext 或 replaceall。");
  }
  const FileKind kind = readableFile(requested);
  if (!kind.readable) return core::Error("只能读取文本和图片");
  // Charged before the store is touched, so a read of a missing file counts too, while held files
  // and unreadable kinds cost nothing.
  TEVAKO_RETURN_IF_ERROR(countRead(e, requested));

  std::string target = requested;
  if (requested == kWorkList && e && e->State && !core::text::trim(e->State->WorkID).empty()) {
    target = work::WorkRoot(core::text::trim(e->State->WorkID)) + "/清单.md";
  }
  // The located path is taken only if it exists; otherwise the read below goes ahead with the
  // original target.
  if (std::string located = store.LocateImage(target); located != target && store.exists(located)) {
    target = located;
  }

  auto file = store.Read(target);
  if (!file.ok()) {
    noteWorkVerify(e);
    return "文件已经不在：" + requested +
           "。站点里也没有同名文件。不要再 readfile 这条路径，请用当前还在的附件或物料里的图。";
  }
  const std::string& content = file->Content;

  if (kind.kind == "image") {
    if (auto st = localfs::RejectMarkupOnBinary(target, content); !st.ok()) {
      return core::Error(
          fmt::format("{} 不是图片（文件内容是网页）。请重新粘贴或导入，不要把网页当图读", target));
    }
    return fmt::format("已读取图片 {}，共 {} 字节。画面会随本轮请求附上，请直接看图，不要说看不到", target,
                       content.size());
  }

  const size_t n = core::text::count(content);
  const std::string head = target == requested
                               ? fmt::format("已读取 {}，共 {} 字", target, n)
                               : fmt::format("已读取 {}（待办任务/清单.md 已停用），共 {} 字", target, n);
  if (n == 0) return head + "。文件是空的，没有正文。";
  const bool htmlPage = page::isHTMLPath(requested);
  // Must precede the kWholeLimit test, which would also catch these pages. At 31000 characters a
  // page gets this pointer while a plain text file gets a card; at 9000 both get a card.
  if (htmlPage && n > kPageLimit) {
    return fmt::format(
        "已读取 {}，共 {} 字。readfile 不给大页全文，这次没有正文。请改用 readhtml 或 readlines，start=1。不要 "
        "writefile 整页。",
        requested, n);
  }
  if (n > kWholeLimit) return formatFileCard(target, content, "");

  // Keyed by the path asked for, even if another file was read, and holding the full content, not
  // the shortened reading copy.
  if (e) e->ReadCache[requested] = content;
  htmldom::ReadingCopy copy = htmldom::SlimForRead(content, kWholeLimit);
  if (copy.changed && htmlPage) {
    return head + "。readfile 会把超长样式或内联图换成占位，不能当原文。请改用 readhtml，start=1。";
  }
  if (copy.changed) {
    return head + "。内联图或超长脚本已换成占位，这是阅读稿，禁止把本结果 writefile 覆盖原页；改一段用 replacetext\n" +
           copy.text;
  }
  return head + "\n" + content;
}

}  // namespace tevako::kernel::tool::files
