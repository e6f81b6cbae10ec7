/*
 * Checks the guard that keeps wrong ids out of a page's order slots. rejectQuoteItemSlots looks up
 * the ids in a text against the quotations and quote items seen so far in Env, and rejectUUIDSwap
 * checks an edit from old to new text, with the slot check going first. The two treat letter case
 * differently, so several cases turn on which one refuses.
 */
#include "kernel/tool/quote_guard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"

namespace tevako::kernel::tool {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// The three ids differ only in the last character. The sets in Env, filled by each test, decide
// what they count as.
constexpr std::string_view kItem = "01HZY3M8Q6V7W8X9Y0Z1A2B3C4";
constexpr std::string_view kQuote = "01HZY3M8Q6V7W8X9Y0Z1A2B3C5";
constexpr std::string_view kOther = "01HZY3M8Q6V7W8X9Y0Z1A2B3C6";

// Blanks around the equals sign and single quotes are used on purpose: the scan has to accept this
// form as well as the plain double-quoted one.
std::string slot(std::string_view id) { return "<div data-quarn-quotation-uuid = '" + std::string(id) + "'></div>"; }
std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because tolower is undefined for negative char values
  // other than EOF.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

TEST(QuoteGuard, SlotValues) {
  // Values are trimmed, repeats and empty ones dropped, and the order of first appearance kept.
  EXPECT_THAT(slotAttrUUIDs(slot(" a ") + slot("a") + "<p data-quarn-quotation-uuid=\"b\">" + slot("")),
              ElementsAre("a", "b"));
  EXPECT_TRUE(looksLikeSlotUUID(" " + lower(kItem) + " "));
  EXPECT_FALSE(looksLikeSlotUUID("01HZY3M8Q6V7W8X9Y0Z1A2B3CU"));  // U is not in the alphabet
}

TEST(QuoteGuard, SlotCheck) {
  Env e;
  // Without an Env there are no ids to compare with, so the text passes.
  EXPECT_THAT(rejectQuoteItemSlots(nullptr, slot(kItem)), IsOk());
  e.QuoteItemIDs.insert(std::string(kItem));
  EXPECT_THAT(rejectQuoteItemSlots(&e, slot(kItem)),
              HasMessage("data-quarn-quotation-uuid=" + std::string(kItem) +
                         " 是报价项 uuid，页面下单必须用 listquotations / getquotation 返回的报价单 uuid。不要写入，也不要 savepage"));
  EXPECT_THAT(rejectQuoteItemSlots(&e, lower(kItem)), HasMessage(StartsWith("data-quarn-quotation-uuid=" + std::string(kItem) + " 是报价项")))
      << "a bare uuid is upper-cased";
  // Without quotations seen, an unknown uuid passes; once one is seen, not.
  EXPECT_THAT(rejectQuoteItemSlots(&e, slot(kOther)), IsOk());
  e.QuotationIDs.insert(std::string(kQuote));
  EXPECT_THAT(rejectQuoteItemSlots(&e, slot(kQuote)), IsOk());
  EXPECT_THAT(rejectQuoteItemSlots(&e, slot(kOther)),
              HasMessage("data-quarn-quotation-uuid=" + std::string(kOther) +
                         " 不在本轮 listquotations / getquotation 的报价单里。先改本地文件再发布，禁止把报价项或未核对的 uuid 随 savepage 原样提交"));
  // Seen as a quotation later: accepted.
  e.QuotationIDs.insert(std::string(kItem));
  // The id is now in both sets, and the quotation set wins.
  EXPECT_THAT(rejectQuoteItemSlots(&e, slot(kItem)), IsOk());
}

TEST(QuoteGuard, SwapCheck) {
  Env e;
  e.QuoteItemIDs.insert(std::string(kItem));
  // Slot values are compared as written; the swap check upper-cases.
  EXPECT_THAT(rejectUUIDSwap(&e, kQuote, slot(lower(kItem))),
              HasMessage("不能把下单槽换成报价项 uuid " + std::string(kItem) + "，须换成 listquotations 返回的报价单 uuid"));
  // A bare id is upper-cased by the slot check already, so its message comes first.
  EXPECT_THAT(rejectUUIDSwap(&e, kQuote, lower(kItem)), HasMessage(StartsWith("data-quarn-quotation-uuid=")));
  e.QuotationIDs.insert(std::string(kQuote));
  EXPECT_THAT(rejectUUIDSwap(&e, slot(kQuote), lower(kOther)),
              HasMessage(StartsWith("data-quarn-quotation-uuid=" + std::string(kOther))));
  // A quotation the CMS wrote in lower case passes the slot check as
  // written, but not the swap check, which upper-cases.
  e.QuotationIDs.insert(lower(kOther));
  EXPECT_THAT(rejectUUIDSwap(&e, slot(kQuote), slot(lower(kOther))),
              HasMessage("不能把下单槽换成 " + std::string(kOther) + "：它不在本轮查到的报价单列表里"));
  EXPECT_THAT(rejectUUIDSwap(&e, "旧标题", slot(lower(kOther))), IsOk()) << "the old text holds no slot";
  // Putting the same known quotation back is no swap to refuse.
  EXPECT_THAT(rejectUUIDSwap(&e, slot(kQuote), slot(kQuote)), IsOk());
}

}  // namespace
}  // namespace tevako::kernel::tool
