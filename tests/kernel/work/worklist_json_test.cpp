/*
 * Checks the JSON form of a work list and of a close note. Encoded text is compared byte for byte,
 * so key order, escaping and omitted keys are all part of the contract, and a full list must
 * decode to an equal one. Unusable input decodes to a default WorkList instead of reporting an
 * error, which is why those cases compare with an empty list.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/work/worklist.h"
#include "work_helpers.h"

namespace tevako::kernel::work {
namespace {

using testing::fullItem;
using testing::listOf;

TEST(WorkListJSON, EncodeKeepsKeyOrderAndOmitsEmpties) {
  WorkItem bare;
  bare.What = "<改> & 查";
  const WorkItem full = fullItem();
  WorkList l = listOf({bare, full}, 3, "w-1");
  EXPECT_EQ(l.Encode(),
            R"({"items":[{"who":"","what":"\u003c改\u003e \u0026 查","status":""},)"
            R"({"id":"t2","who":"api","what":"发文章 网页/news.html","status":"fail","target_file":"网页/news.html",)"
            R"("depends_on":["t1"],"fail_times":2,"last_reason":"timeout","overflows":1,"goal":"文章上线",)"
            R"("targets":["网页/news.html","uuid-1"],"done_when":"文件存在：网页/news.html","inputs":["file:物料/a.png"],)"
            R"("constraints":["待确认：用A还是B","只改首页"],"needs":["page-edit","upload"],"loaded":["page-read"],)"
            R"("progress":"写了一半","changed":["网页/news.html","物料/a.png"],"refs":["file:网页/news.html","uuid-1"]}],)"
            R"("version":3,"work_id":"w-1"})");
  EXPECT_EQ(DecodeWorkList(l.Encode()), l);

  WorkList noVersion = listOf({full});
  EXPECT_EQ(noVersion.Encode().find("version"), std::string::npos);
  EXPECT_EQ(noVersion.Encode().find("work_id"), std::string::npos);
}

TEST(WorkListJSON, ListsWithoutItemsVanish) {
  // Without items the version and the work id are lost as well, in both directions.
  WorkList empty = listOf({}, 5, "w-1");
  EXPECT_EQ(empty.Encode(), "");
  const WorkList none;
  for (const char* text : {"", "   ", R"({"items":[],"version":5,"work_id":"w-1"})",
                           R"({"version":5,"work_id":"w-1"})", R"({"items":null})", "null", "[]", "{", "\"x\""}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(DecodeWorkList(text), none);
  }
}

TEST(WorkListJSON, DecodeIsStrictAndCaseInsensitive) {
  // Keys match in any case, unknown keys are skipped, and null for a list is accepted as empty.
  WorkList l = DecodeWorkList(
      R"( {"ITEMS":[{"ID":"t1","Who":"local","WHAT":"x","Status":"pending","Extra":1,"depends_on":null}],)"
      R"("Version":2,"Work_ID":"w-9","other":[1]} )");
  ASSERT_EQ(l.Items.size(), 1u);
  EXPECT_EQ(l.Items[0].ID, "t1");
  EXPECT_EQ(l.Items[0].What, "x");
  EXPECT_EQ(l.Version, 2);
  EXPECT_EQ(l.WorkID, "w-9");

  // A value of the wrong type fails the whole read.
  for (const char* text : {R"({"items":[{"what":"x","fail_times":"2"}]})",
                           R"({"items":[{"what":"x","fail_times":1.5}]})",
                           R"({"items":[{"what":"x","targets":"a"}]})", R"({"items":[{"what":"x"}],"version":"1"})",
                           R"({"items":{"what":"x"}})", R"({"items":["x"]})"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(DecodeWorkList(text), WorkList{});
  }
}

TEST(CloseNoteJSON, EveryKeyWritten) {
  EXPECT_EQ(EncodeCloseNote({"w-1", "发文章", "api — 发文章", {"继续", "放弃", "先搁着"}}),
            R"({"workId":"w-1","goal":"发文章","where":"api — 发文章","options":["继续","放弃","先搁着"]})");
  // An empty options list is written as null, not as [].
  EXPECT_EQ(EncodeCloseNote({}), R"({"workId":"","goal":"","where":"","options":null})");
}

}  // namespace
}  // namespace tevako::kernel::work
