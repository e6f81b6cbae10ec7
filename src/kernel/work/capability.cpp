/*
 * Judges from an item's text, targets and needs whether its executor can do the work, and moves
 * the item to exec where it cannot. The tests build on one another: token search serves the
 * named-tool tests, these serve definiteLocal and definiteAPI, and CheckItemCapability weighs the
 * results. RouteByNeeds applies that check last, after the needs have had their say. The lookup
 * hooks are shared globals, tested for presence before they are called.
 */
#include "kernel/work/capability.h"

#include "core/text.h"
#include "kernel/catalog/catalog.h"
#include "kernel/policy/reject.h"
#include "kernel/text/strings.h"
#include "kernel/work/worktext.h"

namespace tevako::kernel::work {

using namespace text;

std::function<bool(std::string_view)> CapabilityKnown;
std::function<std::string(std::string_view)> CapabilityExec;
std::function<std::string(std::string_view)> CanonicalCapability;

// Views of the catalogue's own name lists, not copies, so a tool added to those lists is
// recognised here too.
const std::span<const std::string_view> apiToolNames = catalog::ItemAPINames();
const std::span<const std::string_view> localToolNames = catalog::ItemLocalNames();

namespace {

using text::contains;

// The bytes that continue a token: a tool name inside "mysavepage2" is not
// that tool. Only ASCII counts, so a name next to a Chinese character or a
// blank is a token.
bool tokenByte(char c) { return (c >= '0' && c <= '9') || c == '_' || (c >= 'a' && c <= 'z'); }

// Lower-cases the text once for the whole list, because tokenContains lowers the token but takes
// the text as it is.
bool anyNamed(std::string_view text, const auto& names) {
  std::string low = core::text::lower(text);
  for (std::string_view name : names) {
    if (tokenContains(low, name)) return true;
  }
  return false;
}

// Plain substring search without case folding, enough for the Chinese words passed here; tool
// names need the token test instead.
bool anyOf(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (contains(text, w)) return true;
  }
  return false;
}

// Trimmed executor names compare equal to the constants.
std::string_view trimmedWho(const WorkItem& item) { return core::text::trim(item.Who); }

}  // namespace

bool tokenContains(std::string_view text, std::string_view token) {
  std::string tok = core::text::lower(core::text::trim(token));
  if (tok.empty()) return false;
  // The search resumes one byte after a refused hit, so a bad hit does not hide a good one: in
  // "mysavepage savepage" the hit at 2 fails on the "y" before it and the one at 11 matches.
  for (size_t at = text.find(tok); at != std::string_view::npos; at = text.find(tok, at + 1)) {
    bool before = at > 0 && tokenByte(text[at - 1]);
    size_t end = at + tok.size();
    bool after = end < text.size() && tokenByte(text[end]);
    if (!before && !after) return true;
  }
  return false;
}

bool apiToolNamed(std::string_view text) { return anyNamed(text, apiToolNames); }
bool localToolNamed(std::string_view text) { return anyNamed(text, localToolNames); }

bool definiteLocal(std::string_view text) {
  if (localToolNamed(text)) return true;
  return contains(core::text::lower(text), ".html") && anyOf(text, {"换成", "替换", "改成", "写入"});
}

bool definiteAPI(std::string_view text) {
  if (apiToolNamed(text)) return true;
  // Soft-deleting a charge item while also changing an .html page is mixed work and gives false. A
  // named back-office tool returns earlier, so definiteAPI and definiteLocal can both be true for
  // one text.
  return anyOf(text, {"软删", "删除报价"}) && anyOf(text, {"报价项", "报价单", "收费项"}) && !definiteLocal(text);
}

bool publishOrUpload(std::string_view text) {
  // The refusals must be tested first, since "不发布" itself contains "发布". They also outweigh a
  // publishing tool named in the same text.
  if (anyOf(text, {"不发布", "不要发布"})) return false;
  if (contains(text, "发布")) return true;
  std::string low = core::text::lower(text);
  return contains(low, catalog::kSavePage) || contains(low, "upload");
}

bool hasLocalPage(std::string_view text, const std::vector<std::string>& targets) {
  for (const std::string& t : targets) {
    if (looksFileTarget(t) && !core::text::trim(t).starts_with("file:")) return true;
  }
  return contains(core::text::lower(text), ".html") || contains(text, "网页/");
}

bool siteWriteTarget(std::string_view target) {
  std::string cleaned = text::replaceAll(target, "\\", "/");
  if (cleaned.starts_with("file:")) cleaned.erase(0, 5);
  std::string_view t = core::text::trim(cleaned);
  // Work-folder files are an item's own material, so "file:工件/chat/x/a.txt" is no site write,
  // while "file:网页\报价.html" becomes "网页/报价.html" and goes on to the file test.
  if (t.empty() || t.starts_with("工件/")) return false;
  return looksFileTarget(target) || looksFileTarget(t);
}

bool roleNeedsSiteWrite(const WorkItem& item) {
  std::string_view who = trimmedWho(item);
  if (who != kWhoPaint && who != kWhoSchedule && who != kWhoExtTool) return false;
  // The completion condition counts here, unlike in CheckItemCapability: an image item whose done
  // text says a page is to be written is caught by this probe.
  std::string probe = item.What + " " + item.Goal + " " + item.DoneWhen + " " + text::join(item.Targets, " ");
  if (definiteLocal(probe)) return true;
  for (const std::string& need : item.Needs) {
    std::string n = core::text::lower(core::text::trim(need));
    if (n == kCapPageEdit || n == kCapFileManage) return true;
  }
  for (const std::string& t : item.Targets) {
    if (siteWriteTarget(t)) return true;
  }
  return siteWriteTarget(item.TargetFile);
}

std::vector<std::string> canonicalCaps(const std::vector<std::string>& needs) {
  std::vector<std::string> out;
  for (const std::string& need : needs) {
    std::string n = core::text::lower(core::text::trim(need));
    if (n.empty()) continue;
    if (CanonicalCapability) {
      // A name the lookup cannot place stays in its lower-cased form instead of vanishing, and two
      // aliases of one capability collapse into a single entry.
      if (std::string canon = CanonicalCapability(n); !canon.empty()) n = std::move(canon);
    }
    appendUniqueStr(out, n);
  }
  return out;
}

core::Status CheckItemCapability(const WorkItem& item) {
  std::string_view who = trimmedWho(item);
  std::string_view what = core::text::trim(item.What);
  if (who.empty() || what.empty()) return core::okStatus();
  std::string probe = std::string(what) + " " + item.Goal + " " + text::join(item.Targets, " ");
  bool api = definiteAPI(probe);
  bool local = definiteLocal(probe);
  std::string quoted = core::text::cut(what, 60);

  if (who == kWhoExec) {
    // Without the catalogue no need can be called unknown, so exec items pass. Their text is not
    // weighed, since exec covers both local and back-office work.
    if (!CapabilityKnown) return core::okStatus();
    for (const std::string& need : item.Needs) {
      if (!CapabilityKnown(need)) {
        return policy::Reject("unknown_capability", "needs 里的「" + need + "」不是已登记的能力：" + quoted,
                              "从修改计划名单里的能力表选，或不写 needs 由程序推断");
      }
    }
  } else if (who == kWhoLocal) {
    // Mixed work passes: a text that also names local work, or a local page among the targets, is
    // enough to keep the item with local.
    if (api && !local && !hasLocalPage(probe, item.Targets)) {
      return policy::Reject("wrong_who", "这项需要后台接口，应派给 api，不要派 local：" + quoted, "改派 api");
    }
  } else if (who == kWhoPaint) {
    if (api || local) {
      return policy::Reject("wrong_who", "配图只负责生图，改文件/调接口请另派 local 或 api：" + quoted,
                            "改派 local 或 api");
    }
  } else if (who == kWhoAPI) {
    // Asks for a named local tool, not for definiteLocal, so "报价.html 改成新价格" alone passes. Naming
    // a back-office tool or publishing lets the item pass too, even beside a local tool.
    if (localToolNamed(probe) && !apiToolNamed(probe) && !publishOrUpload(probe)) {
      return policy::Reject("wrong_who", "这项需要改本地文件，应派给 local，不要派 api：" + quoted, "改派 local");
    }
  }
  return core::okStatus();
}

std::vector<std::string> RouteByNeeds(WorkList& list) {
  std::vector<std::string> notes;
  // The whole list is canonicalised before routing, so the lookups and the additions below work on
  // settled names and a repeated need is not added twice.
  for (WorkItem& it : list.Items) it.Needs = canonicalCaps(it.Needs);
  for (WorkItem& it : list.Items) {
    // A copy, because trimmedWho returns a view into it.Who, which is overwritten below while the
    // old name is still needed for the note.
    std::string who(trimmedWho(it));
    if (roleNeedsSiteWrite(it)) {
      // Keeping the old executor among the needs preserves the image, time-job or outside-tool
      // part, which would be lost once Who says exec.
      appendUniqueStr(it.Needs, who);
      appendUniqueStr(it.Needs, kCapPageEdit);
      it.Who = kWhoExec;
      notes.push_back(it.ID + " 原派 " + who + "，还要写站点文件，已改为 exec");
      continue;
    }
    if (who != kWhoLocal && who != kWhoAPI) continue;
    bool cross = false;
    if (CapabilityExec) {
      for (const std::string& need : it.Needs) {
        std::string exec = CapabilityExec(need);
        // An empty answer means the need points to no executor and is no evidence of crossing. An
        // api item needing page-edit crosses when the lookup answers local.
        if (!exec.empty() && exec != who) cross = true;
      }
    }
    if (cross) {
      it.Who = kWhoExec;
      notes.push_back(it.ID + " 原派 " + who + "，needs 跨本地和后台，已改为 exec");
    } else if (!CheckItemCapability(it).ok()) {
      // The later check in setWorkList then meets an exec item and looks at its needs alone, so
      // the planner gets a note where it would have got a refusal.
      it.Who = kWhoExec;
      notes.push_back(it.ID + " 原派 " + who + "，所做的事超出它的工具范围，已改为 exec");
    }
  }
  return notes;
}

}  // namespace tevako::kernel::work
