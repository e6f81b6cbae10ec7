/*
 * Turns recalled rows into prompt text, cuts them to a character budget, and gives the other
 * memory operations their clock, store and trace helpers. A recall first ranks its lists; fitRunes
 * then renders both text blocks and drops items from the list ends until they fit, so it depends
 * on the weakest item standing last. ExperienceText applies limits of its own, so an experience
 * may stay in the list without being printed.
 */
#include "kernel/memory/memory.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.h"
#include "kernel/memory/site.h"
#include "kernel/text/strings.h"

namespace tevako::kernel::memory {

using namespace text;

namespace {

// Measured over the finished lines; the line breaks added by the join come on top.
constexpr size_t kExperienceBudget = 600;
constexpr size_t kPositiveLines = 3;
constexpr size_t kWarningLines = 2;

bool warningConclusion(std::string_view c) { return c == "fail" || c == "reverted" || c == "cancel"; }

}  // namespace

bool skipRecallText(std::string_view text) {
  for (std::string_view w : {"超时", "连接中断", "无法存档", "context canceled", "timeout", "Timeout"}) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

std::vector<int64_t> Recalled::FactIDs() const {
  std::vector<int64_t> ids;
  for (const Item& it : Facts) ids.push_back(it.ID);
  return ids;
}

std::vector<int64_t> Recalled::ExperienceIDs() const {
  std::vector<int64_t> ids;
  for (const Item& it : Experiences) ids.push_back(it.ID);
  return ids;
}

std::string Recalled::FactText() const {
  std::vector<std::string> lines;
  for (const Item& it : Facts) lines.push_back(fmt::format("- 事实#{}：{}", it.ID, it.Text));
  return text::join(lines, "\n");
}

std::string Recalled::GuideFacts() const {
  std::vector<std::string> blocks;
  for (size_t i = 0; i < Facts.size() && i < 3; ++i) {
    std::string_view text = core::text::trim(Facts[i].Text);
    if (text.empty()) continue;
    blocks.push_back(fmt::format("事实##{}\n{}", i + 1, text));
  }
  return text::join(blocks, "\n");
}

std::string Recalled::ExperienceText() const {
  if (Experiences.empty()) return "";
  std::vector<std::string> positive, warning;
  for (const Item& it : Experiences) {
    if (!warningConclusion(it.Conclusion)) {
      // Skips instead of stopping, because warning examples may still follow a fourth positive
      // one.
      if (positive.size() == kPositiveLines) continue;
      // Only Steps is filled in: the record exists to borrow GeneralizedStepsText for an Item.
      Experience e;
      e.Steps = it.Steps;
      std::vector<std::string> caps = NormalizeCaps(it.Caps);
      std::string line = fmt::format("- 经验#{}：能力 {}；步骤：{}；结果：{}", it.ID,
                                     caps.empty() ? std::string("未知") : text::join(caps, ","),
                                     e.GeneralizedStepsText(), it.Text);
      if (!it.Basis.empty()) line += "；依据：" + text::join(it.Basis, "、");
      if (it.Stale) line += "（可能过期）";
      positive.push_back(std::move(line));
    } else if (!skipRecallText(it.Text) && warning.size() < kWarningLines) {
      warning.push_back(fmt::format("- 反面教材#{}：{}：{}", it.ID, it.Steps.empty() ? "" : it.Steps.front().Func,
                                    it.Text));
    }
  }
  // One running total over both groups; the first line that does not fit
  // ends its group, and the warnings are still tried after the positives.
  std::vector<std::string> taken;
  size_t total = 0;
  for (const auto* group : {&positive, &warning}) {
    for (const std::string& line : *group) {
      size_t n = core::text::count(line);
      // With positives of 300, 250 and 100 characters the third would reach 650 and is left out; a
      // warning of 40 then still fits, at 590. The empty check lets the very first line through at
      // any length.
      if (!taken.empty() && total + n > kExperienceBudget) break;
      taken.push_back(line);
      total += n;
    }
  }
  return text::join(taken, "\n");
}

void topItems(std::vector<Item>& items, int limit) {
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.Score > b.Score; });
  if (limit >= 0 && static_cast<size_t>(limit) < items.size()) items.resize(static_cast<size_t>(limit));
}

void fitRunes(Recalled& r, size_t budget) {
  // Both blocks are rendered anew each round, since dropping an item may leave the text unchanged,
  // as with a fourth positive experience that was not printed. Each round removes one item, so the
  // loop ends at the latest when both lists are empty.
  while (core::text::count(r.FactText() + r.ExperienceText()) > budget && !r.Empty()) {
    double a = r.Facts.empty() ? -1 : r.Facts.back().Score;
    double b = r.Experiences.empty() ? -1 : r.Experiences.back().Score;
    // The lower-scored of the two last items goes; on equal scores the
    // experience.
    if (r.Facts.empty() || (!r.Experiences.empty() && b >= 0 && (a < 0 || a >= b))) {
      r.Experiences.pop_back();
    } else {
      r.Facts.pop_back();
    }
  }
}

std::string Memory::now() const {
  return core::formatRFC3339Local((Now ? *Now : core::systemClock()).now());
}

core::Result<localfs::Store> Memory::open(std::string_view what) const {
  if (core::text::trim(Dir).empty()) return core::Error("没有站点目录");
  // Operations that swallow the failure pass no wording; those that return it to their caller name
  // what they were doing.
  if (what.empty()) return localfs::OpenDir(Dir);
  return doing(what, localfs::OpenDir(Dir));
}

void Memory::trace(std::string_view title, std::string_view text) const {
  if (Trace) Trace(title, text);
}

}  // namespace tevako::kernel::memory
