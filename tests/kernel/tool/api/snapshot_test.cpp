// Batch and clear snapshots, through the pipeline and the real ledger.
#include "kernel/tool/api/snapshot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_cms.h"
#include "support/matchers.h"

namespace tevako::kernel::tool::api {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// Adds one reader to the shared API fixture. Each test drives a call through the pipeline, then
// compares the archived text as a whole string, so key order and number formatting count as part
// of the snapshot's format.
class SnapshotTest : public APIFixture {
 protected:
  // The snapshot recorded by the only step of the run, checked to be both
  // archive files.
  std::string snapshot() {
    auto all = steps();
    // ADD_FAILURE marks the test failed without stopping it, so the early return is what keeps
    // all[0] from being read when the ledger is empty.
    if (all.size() != 1) {
      ADD_FAILURE() << all.size() << " steps";
      return "";
    }
    EXPECT_EQ(archived(all[0], "before.raw"), archived(all[0], "before.body"));
    return archived(all[0], "before.body");
  }
};

TEST(ApplyPrice, Modes) {
  struct Case {
    std::string mode;
    double amount, value, want;
  };
  // Percent adds a share of the amount: 19.99 * 1.10 = 21.989, rounded to 21.99. A delta of -0.004
  // gives 19.986, which rounds back to 19.99. An unknown mode behaves like "set": the amount 5 is
  // ignored and 7.456 becomes 7.46.
  const Case cases[] = {
      {"percent", 19.99, 10, 21.99},  // 21.989 rounded
      {"set", 19.99, 88, 88},         {"delta", 19.99, -0.004, 19.99}, {"delta", 10, 2.5, 12.5},
      {"bogus", 5, 7.456, 7.46},      {"percent", 100, -15, 85},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    EXPECT_DOUBLE_EQ(applyPrice(c.mode, c.amount, c.value), c.want);
  }
}

TEST(ParseUUIDList, TrimsAndDropsBlanks) {
  // The number 3 is dropped rather than turned into "3", and the order of the remaining strings is
  // kept.
  EXPECT_THAT(parseUUIDList(R"({"uuids":[" A ","", "  ", "B", 3]})"), ElementsAre("A", "B"));
  EXPECT_THAT(parseUUIDList("not json"), IsEmpty());
  EXPECT_EQ(parsePriceMode(R"({"mode":" percent ","value":10})"), (std::pair<std::string, double>{"percent", 10}));
  // Wrongly typed fields are not converted: a numeric mode reads as "" and the string "10" reads
  // as 0.
  EXPECT_EQ(parsePriceMode(R"({"mode":1,"value":"10"})"), (std::pair<std::string, double>{"", 0}));
}

TEST_F(SnapshotTest, APriceBatchRecordsWhatEachItemShouldBecome) {
  cms_.put("/quotation-items", "I1", R"({"uuid":"I1","name":"a","price":19.99})");
  cms_.put("/quotation-items", "I2", R"({"data":{"uuid":"I2","name":"b","price":"12.50元"}})");
  // I3 is listed as created but never put on the fake, so its entry has no price to work from and
  // is recorded as empty instead of refusing the batch.
  env_.Created.insert("I3");
  ASSERT_THAT(call("batchpricequoteitems", {R"({"uuids":["I1"," I2 ","I3"],"mode":"percent","value":10})"}), IsOk());
  // I2 shows that "12.50元" is read as 12.5, giving 12.5 * 1.10 = 13.75, and that raw keeps the
  // reply's data envelope. Object keys come out sorted, and " I2 " is stored trimmed.
  EXPECT_EQ(snapshot(),
            R"({"items":[)"
            R"({"amount":19.99,"expected":21.99,"field":"price","mode":"percent","raw":{"name":"a","price":19.99,"uuid":"I1"},"uuid":"I1","value":10},)"
            R"({"amount":12.5,"expected":13.75,"field":"price","mode":"percent","raw":{"data":{"name":"b","price":"12.50元","uuid":"I2"}},"uuid":"I2","value":10},)"
            R"({"empty":true,"uuid":"I3"}],"uuids":["I1","I2","I3"]})");
  auto all = steps();
  EXPECT_EQ(all[0].Action, "price");
  EXPECT_TRUE(all[0].Reversible);
}

TEST_F(SnapshotTest, BatchRefusals) {
  cms_.put("/quotation-items", "I1", R"({"uuid":"I1","name":"a"})");
  struct Case {
    std::string fn, body, message;
  };
  const Case cases[] = {
      {"batchpricequoteitems", R"({"uuids":[" "],"mode":"set","value":1})", "无法存档，未改后台：uuids 为空"},
      {"batchpricequoteitems", R"({"uuids":["I1"],"mode":"set","value":1})", "无法存档，未改后台：没有 price"},
      {"batchpricequoteitems", R"({"uuids":["I9"],"mode":"set","value":1})", "无法存档，未改后台：HTTP 404：没有这个对象"},
      {"batchdeletequotations", R"({"uuids":["Q9"]})", "无法存档，未改后台：HTTP 404：没有这个对象"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_THAT(call(c.fn, {c.body}), HasMessage(c.message));
  }
  // A refusal has to come before the write: the server saw reads alone, and no step was recorded
  // that an undo could later pick up.
  for (const auto& r : cms_.seen) EXPECT_EQ(r.Method, "GET");
  EXPECT_THAT(steps(), IsEmpty());
}

TEST_F(SnapshotTest, ADeleteBatchKeepsEachWriteBackBody) {
  cms_.put("/quotations", "Q1", R"({"uuid":"Q1","id":3,"title":"甲","created_at":"x"})");
  cms_.put("/quotations", "Q2", R"({"uuid":"Q2","title":"乙"})");
  ASSERT_THAT(call("batchdeletequotations", {R"({"uuids":["Q1"," ","Q2 "]})"}), IsOk());
  // The body leaves out uuid, id and created_at, which raw still holds.
  EXPECT_EQ(snapshot(), R"({"items":[)"
                        R"({"body":{"title":"甲"},"raw":{"created_at":"x","id":3,"title":"甲","uuid":"Q1"},"uuid":"Q1"},)"
                        R"({"body":{"title":"乙"},"raw":{"title":"乙","uuid":"Q2"},"uuid":"Q2"}],"uuids":["Q1","Q2"]})");
  EXPECT_EQ(steps()[0].Action, "delete");
}

TEST_F(SnapshotTest, AClearSnapshotHoldsEveryPageAndTheNavigation) {
  cms_.objects["/site/nav"] = R"({"items":[{"title":"首页"}]})";
  cms_.lists["/pages"] = {};
  for (int i = 0; i < 100; ++i) {
    const std::string id = "P" + std::to_string(i);
    cms_.put("/pages", id, R"({"uuid":")" + id + R"("})");
    // The text sits in the detail object and not in the listed one, so finding it in the snapshot
    // proves that details were fetched.
    cms_.objects["/pages/" + id + "/detail"] = R"({"uuid":")" + id + R"(","content":"<p>)" + std::to_string(i) + "</p>\"}";
  }
  ASSERT_THAT(call("clearpages", {}), IsOk());
  // Two listing requests: the second page is empty.
  int listings = 0;
  for (const auto& r : cms_.seen) {
    if (r.Path == "/pages") {
      ++listings;
      // Exactly 100 pages fill the first listing, which therefore cannot be taken for the last
      // one.
      EXPECT_EQ(r.Query->count("keyword"), 0u);
      EXPECT_EQ(r.Query->at("page_size"), "100");
    }
  }
  EXPECT_EQ(listings, 2);
  // The clear goes out after all the reads; the pages could not be archived once it had run.
  EXPECT_EQ(cms_.calls().back(), "POST /pages/clear");
  auto all = steps();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Action, "clear");
  const std::string snap = archived(all[0], "before.body");
  EXPECT_THAT(snap, ::testing::StartsWith(R"({"nav":{"items":[{"title":"首页"}]},"pages":[{"page":{"content":"\u003cp\u003e0\u003c/p\u003e","uuid":"P0"},"uuid":"P0"},{"page":)"));
  EXPECT_THAT(snap, ::testing::EndsWith(R"("uuid":"P99"},"uuid":"P99"}]})"));
}

TEST_F(SnapshotTest, ClearSnapshotsOfEmptyAndOverfullSites) {
  cms_.objects["/site/nav"] = R"({"items":[]})";
  cms_.lists["/pages"] = {};
  ASSERT_THAT(call("clearpages", {}), IsOk());
  // With no pages the field is null, not an empty list.
  EXPECT_EQ(snapshot(), R"({"nav":{"items":[]},"pages":null})");

  // A site whose 50th listing page is still full cannot be held whole.
  cms_.seen.clear();
  cms_.objects["/pages/X"] = R"({"uuid":"X"})";
  // 5000 entries make 50 full listings of 100. Exactly 50 requests means that the call gave up
  // before reading a detail or sending the clear.
  cms_.lists["/pages"].assign(5000, "/pages/X");
  auto out = call("clearpages", {});
  EXPECT_THAT(out, HasMessage("无法存档，未改后台：站点页面超过 5000 个，快照取不全"));
  EXPECT_EQ(cms_.seen.size(), 50u);
  EXPECT_EQ(steps().size(), 1u);  // only the first clear
}

}  // namespace
}  // namespace tevako::kernel::tool::api
