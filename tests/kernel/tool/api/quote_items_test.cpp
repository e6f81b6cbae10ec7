// What replies teach the turn about quotations and quote items, the slot
// guard on a published page, and quote items not created twice.
#include "kernel/tool/api/quote_items.h"

#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_cms.h"
#include "kernel/tool/quote_guard.h"
#include "support/matchers.h"

namespace tevako::kernel::tool::api {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

using core::json::Json;
// NaN marks a missing price. It compares unequal to every number, itself included, so two missing
// prices can never count as equal, whereas 0 would be an ordinary price.
constexpr double kNoPrice = std::numeric_limits<double>::quiet_NaN();

// Two ULIDs: a quotation and a quote item.
constexpr const char* kQuote = "01HZZQUOTATION0000000000AA";
constexpr const char* kItem = "01HZZQUOTEITEM00000000000B";

class QuoteItemsTest : public APIFixture {};

TEST_F(QuoteItemsTest, RepliesSortQuotationsFromQuoteItems) {
  // The replies are passed in directly, without a request. The blanks around Q9 are trimmed, so
  // the id is stored in the form in which later calls will use it.
  rememberAPIUUIDs(&env_, "listquoteitems", std::string(R"({"list":[{"uuid":")") + kItem + R"("},{"uuid":" Q9 "}]})");
  EXPECT_EQ(env_.QuoteItemIDs, (std::set<std::string>{kItem, "Q9"}));
  // A quotation's line items are quote items even when none was listed.
  rememberAPIUUIDs(&env_, "getquotation",
                   std::string(R"({"uuid":")") + kQuote + R"(","items":[{"uuid":"L1","quotation_item_uuid":"L2"}]})");
  EXPECT_EQ(env_.QuotationIDs, (std::set<std::string>{kQuote}));
  // A line carries two ids, its own uuid (L1) and quotation_item_uuid (L2). Both are kept as quote
  // items, while the outer uuid goes only to the quotations.
  EXPECT_TRUE(env_.QuoteItemIDs.contains("L1") && env_.QuoteItemIDs.contains("L2"));
  // Seen later as a quotation, a uuid leaves the quote items.
  rememberAPIUUIDs(&env_, "listquotations", R"([{"uuid":"Q9"}])");
  EXPECT_FALSE(env_.QuoteItemIDs.contains("Q9"));
  EXPECT_TRUE(env_.QuotationIDs.contains("Q9"));
  // A batch reply may be wrapped in data, and an entry may hold its uuid inside item (N1) or
  // directly (N2). Q9 is already known as a quotation and is not moved back, so the quotation wins
  // in either order of arrival.
  rememberAPIUUIDs(&env_, "batchquoteitems", R"({"data":{"results":[{"item":{"uuid":"N1"}},{"uuid":"N2"},{"uuid":"Q9"}]}})");
  EXPECT_TRUE(env_.QuoteItemIDs.contains("N1") && env_.QuoteItemIDs.contains("N2"));
  EXPECT_FALSE(env_.QuoteItemIDs.contains("Q9"));
  // An order is neither a quotation nor a quote item, so its uuid is recorded in neither set.
  rememberAPIUUIDs(&env_, "getorder", R"({"uuid":"O1"})");
  EXPECT_FALSE(env_.QuoteItemIDs.contains("O1") || env_.QuotationIDs.contains("O1"));
}

TEST_F(QuoteItemsTest, APageWithAQuoteItemInItsSlotIsNotPublished) {
  env_.PublishOK = true;
  cms_.put("/quotation-items", kItem, std::string(R"({"uuid":")") + kItem + R"(","name":"logo"})");
  cms_.objects["/pages/P1/detail"] = R"({"uuid":"P1","title":"t","path":"/t","content":""})";
  // This read teaches the turn that kItem is a quote item, before a page that uses it as a
  // quotation is saved.
  ASSERT_THAT(call("getquoteitem", {kItem}), IsOk());
  put("网页/t.html", std::string(R"(<html><body><div data-quarn-quotation-uuid=")") + kItem + R"("></div></body></html>)");
  EXPECT_THAT(call("savepage", {"P1", "t", "/t", "", "网页/t.html"}),
              HasMessage(StartsWith(std::string("data-quarn-quotation-uuid=") + kItem + " 是报价项 uuid")));
  // Only the earlier read was sent. The slot is checked before savepage fetches the current page,
  // so neither its GET nor its PUT appears.
  EXPECT_THAT(cms_.calls(), ElementsAre("GET /quotation-items/" + std::string(kItem)));
}

TEST(QuoteItemDup, FoldedNamesAndPrices) {
  EXPECT_EQ(foldQuoteName(" Logo 设计（标准版） "), "logo设计标准版");
  // Folding lowers the case and drops separators, both ASCII and full-width, including the
  // ideographic space U+3000, so that spelling variants of one name compare equal.
  EXPECT_EQ(foldQuoteName("A·B×C【D】、E_F-G/H[I]*J,K，L\u3000M"), "abcdefghijklm");
  struct Case {
    std::string name;
    double price;
    std::string existing;
    double existingPrice;
    bool dup;
  };
  // Equal folded names are duplicates at any price, even 10 against 999. If one name only contains
  // the other, the prices must also agree closely: a difference of 0.004 passes, 0.01 does not,
  // and a missing price on either side never matches. A name that folds to nothing is no
  // duplicate, even of itself.
  const Case cases[] = {
      {"Logo 设计（标准版）", 10, "logo设计标准版", 999, true},
      {"网站建设", 1999, "企业网站建设", 1999.004, true},
      {"网站建设", 1999, "企业网站建设", 1999.01, false},
      {"网站建设", kNoPrice, "企业网站建设", 1999, false},
      {"网站建设", 1999, "企业网站建设", kNoPrice, false},
      {"网站建设", 1999, "域名", 1999, false},
      {"（）", 1, "（）", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " / " + c.existing);
    EXPECT_EQ(quoteItemDup(c.name, c.price, quoteItemRow{"U", c.existing, c.existingPrice, "{}"}), c.dup);
  }
  EXPECT_EQ(anyFloat(Json("￥1,999.00 元")), 1999);
  // Currency signs, thousands separators and the unit are removed before parsing, but other words
  // are not, so "约 5" gives NaN. A boolean also gives NaN instead of counting as 1.
  EXPECT_TRUE(std::isnan(anyFloat(Json("约 5"))));
  EXPECT_TRUE(std::isnan(anyFloat(Json(true))));
}

TEST_F(QuoteItemsTest, AnExistingItemIsAnsweredInsteadOfCreated) {
  cms_.put("/quotation-items", "I1", R"({"uuid":"I1","name":"logo设计标准版","price":"800"})");
  cms_.put("/quotation-items", "I2", R"({"uuid":"I2","name":"旧项","price":5,"deleted":1})");
  // The name folds to that of I1, so the existing item is returned although the prices differ
  // (1200 against 800).
  auto out = call("createquoteitem", {R"({"name":"Logo 设计（标准版）","price":1200})"});
  ASSERT_THAT(out, IsOk());
  EXPECT_EQ(*out, R"(后台已有同一报价项，未重复创建，直接用这条（不要再换个名称重建）：{"name":"logo设计标准版","price":"800","uuid":"I1"})");
  // The item that was found is remembered as a quote item, just as if it had been created.
  EXPECT_TRUE(env_.QuoteItemIDs.contains("I1"));
  // A deleted item is no duplicate: the create goes through, archived.
  ASSERT_THAT(call("createquoteitem", {R"({"name":"旧项","price":5})"}), IsOk());
  // One list read serves both creates: the first call loaded the list and the second checked
  // against it, so only the POST was added.
  EXPECT_THAT(cms_.calls(), ElementsAre("GET /quotation-items", "POST /quotation-items"));
  EXPECT_EQ(steps().size(), 1u);
  // The created item joins the loaded list: asking again is answered.
  out = call("createquoteitem", {R"({"name":"旧项","price":5})"});
  ASSERT_THAT(out, IsOk());
  EXPECT_THAT(*out, StartsWith("后台已有同一报价项"));
  EXPECT_EQ(cms_.seen.size(), 2u);
}

TEST_F(QuoteItemsTest, ABatchIsAnsweredOnlyWhenEveryItemExists) {
  cms_.put("/quotation-items", "I1", R"({"uuid":"I1","name":"甲","price":1})");
  cms_.put("/quotation-items", "I2", R"({"uuid":"I2","name":"乙","price":2})");
  // Neither item gives a price; the folded names are enough, and the blank after 乙 does not
  // matter. The answer lists the found items in the order asked.
  auto out = call("batchquoteitems", {R"({"items":[{"name":"甲"},{"name":"乙 "}]})"});
  ASSERT_THAT(out, IsOk());
  EXPECT_EQ(*out, "后台已有同一批报价项，未重复创建，直接用这些（不要再换个名称重建）："
                  R"({"results":[{"uuid":"I1","name":"甲","existed":true,"item":{"name":"甲","price":1,"uuid":"I1"}},)"
                  R"({"uuid":"I2","name":"乙","existed":true,"item":{"name":"乙","price":2,"uuid":"I2"}}]})");
  cms_.scripted = {{"POST /quotation-items/batch", std::string(R"({"results":[{"uuid":"I1","existed":true},{"uuid":"N7"}]})")}};
  // One missing item (丙) is enough to send the whole batch, including the two that exist.
  ASSERT_THAT(call("batchquoteitems", {R"({"items":[{"name":"甲"},{"name":"丙"},{"name":"乙"}]})"}), IsOk());
  EXPECT_EQ(cms_.calls().back(), "POST /quotation-items/batch");
  auto all = steps();
  // The first batch was answered from the list and left no step, so the single step belongs to the
  // second.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Resource, "N7");  // only the item that is new
  // The batch dropped the loaded list: the next check loads it again.
  EXPECT_FALSE(env_.quoteItemsLoaded);
}

TEST_F(QuoteItemsTest, LoadingStopsAtAShortPageOrTenPages) {
  // Exactly 200 items fill the first page, so it cannot show that the list has ended. A second
  // request is needed, and its empty page stops the loading.
  for (int i = 0; i < 200; ++i) {
    cms_.put("/quotation-items", "I" + std::to_string(i),
             R"({"uuid":"I)" + std::to_string(i) + R"(","name":"项)" + std::to_string(i) + R"("})");
  }
  ASSERT_TRUE(loadQuoteItems(&env_, core::Context::background()));
  EXPECT_EQ(cms_.seen.size(), 2u);
  EXPECT_EQ(cms_.seen[1].Query->at("page"), "2");
  EXPECT_EQ(cms_.seen[1].Query->at("page_size"), "200");
  EXPECT_EQ(env_.quoteItems->rows.size(), 200u);

  // Reset drops the loaded list, and clearing seen restarts the request count, but the fake keeps
  // its 200 items. The loop below brings them to 2500, of which ten pages of 200 load the first
  // 2000.
  Reset(env_);
  cms_.seen.clear();
  for (int i = 200; i < 2500; ++i) cms_.put("/quotation-items", "I" + std::to_string(i), R"({"name":"n"})");
  ASSERT_TRUE(loadQuoteItems(&env_, core::Context::background()));
  EXPECT_EQ(cms_.seen.size(), 10u);
  EXPECT_EQ(env_.quoteItems->rows.size(), 2000u);

  Reset(env_);
  cms_.scripted = {{"GET /quotation-items", core::Error("HTTP 502")}};
  EXPECT_FALSE(loadQuoteItems(&env_, core::Context::background()));
  // After a failed read the list must not count as loaded, or an unread list would pass for one
  // without duplicates.
  EXPECT_FALSE(env_.quoteItemsLoaded);
}

}  // namespace
}  // namespace tevako::kernel::tool::api
