// The archive before server writes, through the pipeline on a stateful fake
// CMS and the real ledger.
#include "kernel/tool/api/archive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_cms.h"
#include "core/files.h"
#include "kernel/tool/api/archive_json.h"
#include "support/matchers.h"

namespace tevako::kernel::tool::api {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using tevako::testing::ErrorIs;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// Adds nothing of its own; the fake CMS, the environment and the helpers that call functions and
// read the ledger come from APIFixture.
class ArchiveTest : public APIFixture {};

TEST_F(ArchiveTest, AWriteIsRecordedWithItsFilesBeforeItIsSent) {
  cms_.put("/quotations", "Q1",
           R"({"uuid":"Q1","id":7,"title":"建站套餐","total_amount":1999.50,"visitor_id":"v1","updated_at":"2026-01-01"})");
  std::vector<std::string> stepsAtSend;
  // The hook copies the ledger at the moment the PUT goes out. Looking at the steps after the call
  // could not tell a step recorded before the write from one recorded after it.
  cms_.onSend = [&](const APIRequest& r) {
    if (r.Method == "PUT") {
      for (const auto& s : steps()) stepsAtSend.push_back(s.Step + " " + s.Fn);
    }
  };
  env_.WorkProof.armed = true;
  // The step must carry this item id, which is checked as s.ItemID below.
  env_.WorkProof.ItemID = "t2";

  auto out = call("updatequotation", {"Q1", R"({"title":"建站套餐（新）","total_amount":2999.00})"});
  ASSERT_THAT(out, IsOk());
  EXPECT_THAT(stepsAtSend, ElementsAre("s00001 updatequotation"));
  // One read for the archive, then the write, and no other request.
  EXPECT_THAT(cms_.calls(), ElementsAre("GET /quotations/Q1", "PUT /quotations/Q1"));

  auto all = steps();
  ASSERT_EQ(all.size(), 1u);
  const ops::Step& s = all[0];
  EXPECT_EQ(s.Kind, "api");
  EXPECT_EQ(s.Fn, "updatequotation");
  EXPECT_EQ(s.Resource, "Q1");
  EXPECT_EQ(s.Action, "write");
  EXPECT_EQ(s.Method, "PUT");
  EXPECT_EQ(s.Path, "/quotations/Q1");
  EXPECT_TRUE(s.Reversible);
  EXPECT_FALSE(s.Failed);
  EXPECT_EQ(s.SessionID, "chat-1");
  EXPECT_EQ(s.WorkID, "w-1");
  EXPECT_EQ(s.ItemID, "t2");
  // The raw file keeps the reply byte for byte, so the amount is still 1999.50 here. The body is
  // rebuilt from parsed JSON, which turns it into 1999.5 and drops uuid, id, visitor_id and
  // updated_at.
  EXPECT_EQ(archived(s, "before.raw"),
            R"({"uuid":"Q1","id":7,"title":"建站套餐","total_amount":1999.50,"visitor_id":"v1","updated_at":"2026-01-01"})");
  // The body that writes it back: keys sorted, bookkeeping members dropped.
  EXPECT_EQ(archived(s, "before.body"), R"({"title":"建站套餐","total_amount":1999.5})");
  // What was sent, as it was sent.
  EXPECT_EQ(archived(s, "written.body"), R"({"title":"建站套餐（新）","total_amount":2999.00})");
  // seen[0] is the archive's GET and seen[1] the PUT, which must carry the caller's text
  // unchanged, down to the trailing zeros of 2999.00.
  EXPECT_EQ(cms_.seen[1].JSON, R"({"title":"建站套餐（新）","total_amount":2999.00})");
}

TEST_F(ArchiveTest, AnUnreadablePriorStateSendsNothing) {
  struct Case {
    std::string name;
    core::Result<std::string> read;
    std::string message;
  };
  // The three ways a prior state can be useless: no reply, a reply that is not JSON, and valid
  // JSON that is not an object. The write is refused in each case, because it could not be undone.
  const Case cases[] = {
      {"read fails", core::Error("HTTP 500"), "无法存档，未改后台：HTTP 500"},
      {"garbage", std::string("<html>oops</html>"), "无法存档，未改后台：裁不出写请求体"},
      {"not an object", std::string("[1,2]"), "无法存档，未改后台：裁不出写请求体"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the log has to be emptied here; otherwise the GET of the
    // case before would still be in it and the exact match on calls would fail.
    cms_.seen.clear();
    cms_.scripted = {{"GET /orders/O1", c.read}};
    auto out = call("setexpress", {"O1", "SF123"});
    EXPECT_THAT(out, HasMessage(c.message));
    EXPECT_THAT(cms_.calls(), ElementsAre("GET /orders/O1"));
    // A refused write must leave no step, or an undo would later find something to take back that
    // was not done.
    EXPECT_THAT(steps(), IsEmpty());
  }
}

TEST_F(ArchiveTest, EmptyPriorValuesFallBackWithANote) {
  // Covers both forms of an empty value, an empty string and a null, inside a data wrapper that
  // has to be peeled off first.
  cms_.objects["/orders/O1"] = R"({"data":{"uuid":"O1","remark":"","express_no":null}})";
  ASSERT_THAT(call("setremark", {"O1", "加急"}), IsOk());
  ASSERT_THAT(call("setexpress", {"O1", "SF1"}), IsOk());
  auto all = steps();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(archived(all[0], "before.body"), R"({"remark":""})");
  EXPECT_EQ(all[0].Uncovered, "setremark O1：改前没有备注，接口不能写回空值");
  // The write still goes ahead and is recorded, unlike after a failed read. It is just marked as
  // not reversible, because the interface does not accept an empty value on the way back.
  EXPECT_FALSE(all[0].Reversible);
  EXPECT_EQ(archived(all[0], "written.body"), R"({"remark":"加急"})");
  // The null is archived as an empty string, just like the remark that was already one.
  EXPECT_EQ(archived(all[1], "before.body"), R"({"express_no":""})");
  EXPECT_EQ(all[1].Uncovered, "setexpress O1：改前没有快递单号，接口不能写回空值");
}

TEST_F(ArchiveTest, CreationsAreEmptyStepsTaggedAfterTheWrite) {
  cms_.lists["/quotations"] = {};
  ASSERT_THAT(call("createquotation", {R"({"title":"A"})"}), IsOk());
  // A reply without a uuid: nothing to delete on undo.
  cms_.scripted = {{"POST /quotations", std::string(R"({"ok":true})")}};
  ASSERT_THAT(call("createquotation", {R"({"title":"B"})"}), IsOk());

  auto all = steps();
  ASSERT_EQ(all.size(), 2u);
  // There is no earlier state to read before a creation, so both files hold the marker 空 in place
  // of JSON.
  EXPECT_EQ(archived(all[0], "before.raw"), "空");
  EXPECT_EQ(archived(all[0], "before.body"), "空");
  EXPECT_EQ(all[0].Action, "empty");
  // The uuid is known only once the reply is in, so the step gets its resource after the write.
  EXPECT_EQ(all[0].Resource, "NEW1");
  EXPECT_TRUE(all[0].Reversible);
  EXPECT_FALSE(all[1].Reversible);
  EXPECT_EQ(all[1].Uncovered, "createquotation：返回里没有新建的 uuid（或全部复用已有对象），不能自动删除");
  // The new uuid is also remembered in the environment. It sets the next update apart from the
  // refused writes above: its read fails with a 404 and the write goes out all the same.
  EXPECT_TRUE(env_.Created.contains("NEW1"));

  // The object made this turn cannot be read yet: its update is an "empty"
  // step, not a refusal.
  cms_.scripted = {{"GET /quotations/NEW1", core::Error("HTTP 404")}};
  ASSERT_THAT(call("updatequotation", {"NEW1", R"({"title":"A2"})"}), IsOk());
  all = steps();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].Action, "empty");
  EXPECT_EQ(archived(all[2], "before.body"), "空");
}

TEST_F(ArchiveTest, PageWritesKeepThePriorHTML) {
  env_.PublishOK = true;
  cms_.objects["/pages/P1/detail"] = R"({"uuid":"P1","title":"关于","path":"/about","content":"<p>旧</p>","views":3})";
  cms_.objects["/pages/P2/detail"] = R"({"uuid":"P2","title":"空页","path":"/empty","content":""})";
  put("网页/关于.html", "<html><body><p>新</p></body></html>");
  // P1 takes its content from a workspace file, given as the fifth argument, and P2 takes it
  // inline. The step's From must name that file.
  ASSERT_THAT(call("savepage", {"P1", "关于", "/about", "", "网页/关于.html"}), IsOk());
  ASSERT_THAT(call("savepage", {"P2", "空页", "/empty", "<p>x</p>"}), IsOk());
  auto all = steps();
  ASSERT_EQ(all.size(), 2u);
  // The house JSON writer escapes "<" and ">"; the text reads back the same.
  EXPECT_EQ(archived(all[0], "before.body"), R"({"content":"\u003cp\u003e旧\u003c/p\u003e","path":"/about","title":"关于"})");
  // The HTML is kept a second time as plain text, without the JSON escapes of before.body.
  EXPECT_EQ(archived(all[0], "before.html"), "<p>旧</p>");
  EXPECT_EQ(all[0].From, "网页/关于.html");
  // A page that had no content has no prior HTML to keep.
  EXPECT_THAT(ops::ReadArchive(env_.Dir, all[1].ArchiveDir, "before.html"), ErrorIs(core::kFileNotFound));
  EXPECT_EQ(archived(all[1], "before.body"), R"({"content":"","path":"/empty","title":"空页"})");
}

TEST_F(ArchiveTest, PasswordsAndRefundsAreArchivedAsNeverCoverable) {
  cms_.objects["/users/U1"] = R"({"uuid":"U1","name":"王","password":"old"})";
  cms_.objects["/orders/O1"] = R"({"uuid":"O1","amount":10})";
  // The order can be read but its refunds cannot. This second read may fail without stopping the
  // refund.
  cms_.scripted = {{"GET /orders/O1/refunds", core::Error("HTTP 500")}};
  ASSERT_THAT(call("resetpassword", {"U1", "s3cret"}), IsOk());
  ASSERT_THAT(call("refundorder", {"O1", R"({"amount":10})"}), IsOk());
  auto all = steps();
  ASSERT_EQ(all.size(), 2u);
  // The old password is not worth archiving as a body, since it cannot be written back; an empty
  // object stands in its place.
  EXPECT_EQ(archived(all[0], "before.body"), "{}");
  // The new password is masked in the archive, so s3cret does not end up in written.body.
  EXPECT_EQ(archived(all[0], "written.body"), R"({"password":"******"})");
  EXPECT_EQ(all[0].Uncovered, "resetpassword U1：旧密码不能盖回");
  EXPECT_FALSE(all[0].Reversible);
  EXPECT_EQ(all[1].Action, "refund");
  // Two replies joined by a line break: the order, then the refund list, which is [] because its
  // read failed.
  EXPECT_EQ(archived(all[1], "before.raw"), R"({"uuid":"O1","amount":10})" "\n[]");
  EXPECT_EQ(all[1].Uncovered, "refundorder O1：退款不能自动盖回");
}

TEST_F(ArchiveTest, AnUploadKeepsEverySameNamedDocument) {
  put("文档/Guide.pdf", "new bytes");
  // Documents match on their name or title without regard to case: D1 by its name and D3 by its
  // title, while D2 is a different file. The prior files are numbered by match and not by place in
  // the list, so D3 becomes prior-1.
  cms_.put("/knowledge/documents", "D1", R"({"uuid":"D1","name":"guide.PDF"})");
  cms_.put("/knowledge/documents", "D2", R"({"uuid":"D2","filename":"other.pdf"})");
  cms_.put("/knowledge/documents", "D3", R"({"uuid":"D3","title":"GUIDE.pdf"})");
  cms_.objects["/knowledge/documents/D1/download"] = "old one";
  cms_.objects["/knowledge/documents/D3/download"] = "old three";
  cms_.scripted = {{"POST /knowledge/documents", std::string(R"({"data":{"uuid":"D9"}})")}};
  ASSERT_THAT(call("uploadfile", {"文档/Guide.pdf"}), IsOk());
  auto all = steps();
  ASSERT_EQ(all.size(), 1u);
  const ops::Step& s = all[0];
  EXPECT_EQ(s.Action, "upload");
  EXPECT_EQ(s.From, "文档/Guide.pdf");
  EXPECT_EQ(s.Resource, "D9");
  // before.file holds the bytes being uploaded; what they replace is in the prior files.
  EXPECT_EQ(archived(s, "before.file"), "new bytes");
  EXPECT_EQ(archived(s, "prior-0.file"), "old one");
  EXPECT_EQ(archived(s, "prior-1.file"), "old three");
  // This list ties each archived file to its old uuid and name. The undo of an upload reads the
  // same members to bring the replaced documents back.
  EXPECT_EQ(archived(s, "before.body"),
            R"({"name":"Guide.pdf","path":"文档/Guide.pdf","prior":[{"file":"prior-0.file","name":"guide.PDF","uuid":"D1"},)"
            R"({"file":"prior-1.file","name":"GUIDE.pdf","uuid":"D3"}]})");
  EXPECT_TRUE(cms_.seen.back().File == "文档/Guide.pdf");
  EXPECT_TRUE(cms_.seen[1].Download);
}

TEST_F(ArchiveTest, NoStepWithoutASiteOrAPlan) {
  // With no site folder there is nowhere to archive. The prior state is then not even read, and
  // the write goes out alone.
  env_.Dir.clear();
  cms_.objects["/orders/O1"] = R"({"uuid":"O1","remark":"a"})";
  ASSERT_THAT(call("setremark", {"O1", "b"}), IsOk());
  EXPECT_THAT(cms_.calls(), ElementsAre("PUT /orders/O1/remark"));
  env_.Dir = (tmp_.path() / "site").string();
  // The site folder is back, so the missing step is due to the function itself, which has nothing
  // to archive.
  ASSERT_THAT(call("reconciledocs", {}), IsOk());
  EXPECT_THAT(steps(), IsEmpty());
}

TEST(ArchiveJSON, Helpers) {
  // Nested data wrappers are peeled off one after another until the object itself is reached.
  EXPECT_EQ(writeJSON(*unwrapObject(R"({"data":{"data":{"a":1}}})")), R"({"a":1})");
  EXPECT_FALSE(unwrapObject("[1]").has_value());
  EXPECT_EQ(writeJSON(*findItems(R"({"data":{"nav":{"items":[1]}}})")), "[1]");
  EXPECT_EQ(writeJSON(*findItems(R"({"data":[2]})")), "[2]");
  EXPECT_THAT(unwrapList(R"({"data":{"pages":[{"b":1,"a":2}]}})"), ElementsAre(R"({"a":2,"b":1})"));
  EXPECT_THAT(uuidsIn(R"([{"uuid":"A","x":{"uuid":"B"}},{"uuid":""},{"y":[{"uuid":"C"}]}])"),
              ElementsAre("A", "B", "C"));
  // The leading number is read and the unit after it ignored, so 12.50元 gives 12.5. Text that
  // starts with something else gives nothing, and neither does inf, which a plain float parser
  // would accept.
  EXPECT_EQ(jsonFloat(Json("12.50元")), 12.5);
  EXPECT_EQ(jsonFloat(Json(" -3")), -3);
  EXPECT_FALSE(jsonFloat(Json("元12")).has_value());
  EXPECT_FALSE(jsonFloat(Json("inf")).has_value());
  // Of the four results A already existed, B is new, C is new but sits inside item, and the last
  // has no uuid. An undo may delete just B and C, since A was there before the batch.
  EXPECT_THAT(newBatchQuoteItemUUIDs(
                  R"({"data":{"results":[{"uuid":"A","existed":true},{"uuid":"B"},{"item":{"uuid":"C"}},{"existed":false}]}})"),
              ElementsAre("B", "C"));
  EXPECT_EQ(pageHTML(R"({"content":"<p>","title":"t"})"), "<p>");
  EXPECT_EQ(pageHTML(R"({"content":"<p>","n":1})"), "");
}

}  // namespace
}  // namespace tevako::kernel::tool::api
