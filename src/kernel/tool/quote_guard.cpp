/*
 * Vets the uuids that a write would put into a page's order slot, using the quotation and
 * quote-item ids gathered in the Env. Ids come from the slot attributes or, when there are none,
 * from a text that is itself a bare uuid; two predicates judge each one, and the first offending
 * id ends the check with its refusal. rejectUUIDSwap runs the page check on the new text before
 * its own test.
 */
#include "kernel/tool/quote_guard.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/regex.h"
#include "core/text.h"
#include "kernel/tool/tables.h"

namespace tevako::kernel::tool {

namespace {

using core::text::trim;

std::string upperAscii(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); });
  return out;
}

// An id found in both sets counts as a quotation, so it is not refused here.
bool isQuoteItem(const Env& e, const std::string& id) {
  return e.QuoteItemIDs.contains(id) && !e.QuotationIDs.contains(id);
}

// An empty quotation set gives nothing to compare with, so no id counts as unlisted until a
// quotation has been recorded.
bool unlistedQuotation(const Env& e, const std::string& id) {
  return !e.QuotationIDs.empty() && !e.QuotationIDs.contains(id);
}

}  // namespace

std::vector<std::string> slotAttrUUIDs(std::string_view text) {
  std::vector<std::string> out;
  for (const core::Match& m : core::findAll(tables().OrderSlotAttr, text)) {
    std::string v(trim(m[1]));
    if (v.empty() || std::find(out.begin(), out.end(), v) != out.end()) continue;
    out.push_back(std::move(v));
  }
  return out;
}

bool looksLikeSlotUUID(std::string_view text) { return core::fullMatch(tables().BareULID, trim(text)); }

core::Status rejectQuoteItemSlots(const Env* e, std::string_view text) {
  if (!e || trim(text).empty()) return {};
  std::vector<std::string> ids = slotAttrUUIDs(text);
  if (ids.empty() && looksLikeSlotUUID(text)) ids.push_back(upperAscii(trim(text)));
  for (const std::string& id : ids) {
    // Tested first because an unlisted quote item would usually match the next check too, and this
    // message names the actual mix-up.
    if (isQuoteItem(*e, id)) {
      return core::Error(fmt::format(
          "data-quarn-quotation-uuid={} 是报价项 uuid，页面下单必须用 listquotations / getquotation 返回的报价单 uuid。不要写入，也不要 savepage",
          id));
    }
    if (unlistedQuotation(*e, id)) {
      return core::Error(fmt::format(
          "data-quarn-quotation-uuid={} 不在本轮 listquotations / getquotation 的报价单里。先改本地文件再发布，禁止把报价项或未核对的 uuid 随 savepage 原样提交",
          id));
    }
  }
  return {};
}

core::Status rejectUUIDSwap(const Env* e, std::string_view oldText, std::string_view newText) {
  if (!e) return {};
  TEVAKO_RETURN_IF_ERROR(rejectQuoteItemSlots(e, newText));
  if (!looksLikeSlotUUID(oldText) && oldText.find("data-quarn-quotation-uuid") == std::string_view::npos) return {};
  const std::vector<std::string> slots = slotAttrUUIDs(newText);
  // With two slots in the new text the candidate is the whole text, which is no bare uuid, so the
  // next line passes it; both values were already judged by rejectQuoteItemSlots above.
  std::string candidate = slots.size() == 1 ? slots[0] : std::string(trim(newText));
  if (!looksLikeSlotUUID(candidate)) return {};
  candidate = upperAscii(trim(candidate));
  if (isQuoteItem(*e, candidate)) {
    return core::Error(fmt::format("不能把下单槽换成报价项 uuid {}，须换成 listquotations 返回的报价单 uuid", candidate));
  }
  if (unlistedQuotation(*e, candidate)) {
    return core::Error(fmt::format("不能把下单槽换成 {}：它不在本轮查到的报价单列表里", candidate));
  }
  return {};
}

}  // namespace tevako::kernel::tool
