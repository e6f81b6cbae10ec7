/*
 * Renders a work list as short Chinese texts and finds out whether a text refers to its items.
 * Both briefs try the same cases in the same order: a current item to name, then nothing left
 * open, then whatever blocks the open items. They differ in wording, and WorkBrief first decodes
 * its input.
 */
#include "kernel/work/brief.h"

#include <fmt/format.h>

#include "core/path.h"
#include "core/regex.h"
#include "core/text.h"
#include "kernel/text/strings.h"
#include "kernel/work/internal/counts.h"
#include "kernel/work/workspace.h"

namespace tevako::kernel::work {

using namespace text;

std::string internal::countsText(const WorkList& list) {
  const WorkCounts c = list.Counts();
  return fmt::format("完成 {} / 失败 {} / 剩余 {} / 共 {}", c.done, c.failed, c.remaining, c.total);
}

namespace {

// The current item when it has an executor to name.
const WorkItem* currentWithWho(const WorkList& list) {
  const int i = list.CurrentIndex();
  // The index is tested before it is used, as it is negative when no item is current. A current
  // item without an executor also gives null, which sends the briefs on to their later cases.
  if (i < 0 || list.Items[i].Who.empty()) return nullptr;
  return &list.Items[i];
}

}  // namespace

std::string WorkBrief(std::string_view encodedList) {
  const WorkList list = DecodeWorkList(encodedList);
  if (list.Items.empty()) return "";
  const std::string place = list.WorkID.empty() ? "当前会话清单" : WorkRoot(list.WorkID) + "/清单.md";
  std::string out = "未完成待办（" + place + "）：" + internal::countsText(list) + "\n";
  if (const WorkItem* cur = currentWithWho(list)) return out + "下一项：" + cur->Who + " — " + cur->What;
  if (!list.HasPending()) return out + "已没有未完成项。";
  const std::string blocked = describeBlockedFailures(list);
  // The fixed sentence covers open items that no failed item on the same target file holds up
  // directly.
  return out + (blocked.empty() ? "有未做项被前置挡住，需要先按用户拍板改清单才能继续。" : blocked);
}

std::string ProgressBrief(const WorkList& list) {
  if (list.Items.empty()) return "当前没有待办。";
  const std::string out = "进度：" + internal::countsText(list) + "\n";
  if (const WorkItem* cur = currentWithWho(list)) return out + "当前在办：" + cur->Who + " — " + cur->What;
  if (!list.HasPending()) return out + "已没有未完成项。";
  const std::string blocked = describeBlockedFailures(list);
  return out + "卡在：" + (blocked.empty() ? "有未做项被前置挡住，需要先处理才能继续。" : blocked);
}

std::vector<std::string> extractMentionedIDs(std::string_view text) {
  static const core::Pattern kItemID{R"((?i)\bt\d+\b)"};
  std::vector<std::string> ids;
  for (const core::Match& m : core::findAll(kItemID, text)) {
    std::string id = core::text::lowerAscii(m[0]);
    bool seen = false;
    for (const std::string& s : ids) seen = seen || s == id;
    if (!seen) ids.push_back(std::move(id));
  }
  return ids;
}

bool textMentionsItem(std::string_view text, const WorkItem& item) {
  const std::string target = itemTargetFile(item);
  if (!target.empty()) {
    const std::string base = core::path::base(target);
    if (!base.empty() && text::contains(text, base)) return true;
  }
  for (const std::string* field : {&item.Goal, &item.What}) {
    const std::string start = core::text::prefix(core::text::trim(*field), 6);
    // A start of one character would match far too many texts, hence the minimum of two. A goal
    // "更新报价页标题" is recognised by "更新报价页标".
    if (core::text::count(start) >= 2 && text::contains(text, start)) return true;
  }
  return false;
}

std::string describeBlockedFailures(const WorkList& list) {
  std::vector<std::string> phrases;
  for (const WorkItem& failed : list.Items) {
    if (!itemStatusIs(failed, kStatusFail)) continue;
    std::vector<std::string> held;
    for (const WorkItem& it : list.Items) {
      // Direct dependants count here: with t1 failed, t2 after t1 and t3 after t2, t3 is listed
      // when it names t1 itself.
      if (!itemOpen(it) || !sameWorkTarget(it, failed)) continue;
      for (const std::string& dep : it.DependsOn) {
        if (dep == failed.ID) {
          held.push_back(it.ID);
          // Stops at the first match so that an id repeated in DependsOn lists the item once.
          break;
        }
      }
    }
    if (held.empty()) continue;
    phrases.push_back("失败项 " + failed.ID + "（" + core::text::cut(failed.What, 40) + "）挡住了 " +
                      text::join(held, "、"));
  }
  if (phrases.empty()) return "";
  return text::join(phrases, "；") + "。继续前先按用户拍板改清单（取消或改回待做），再接着派。";
}

}  // namespace tevako::kernel::work
