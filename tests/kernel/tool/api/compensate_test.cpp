// The per-function compensations, each on the stateful fake CMS and a step
// recorded in the real ledger with the archive files the archive writes.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_cms.h"
#include "core/files.h"
#include "kernel/tool/api/cover.h"
#include "ops/record_step.h"
#include "support/matchers.h"

namespace tevako::kernel::tool::api {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// Sets up an undo without making the original write: record puts a step with its archive into the
// ledger, cover runs the compensation on it, and reread shows what the ledger says afterwards.
class CompensateTest : public APIFixture {
 protected:
  // Writes before as before.body next to any extra archive files, such as old document bytes. If
  // recording fails, the failure is reported and a blank step is returned, so the caller has
  // something to go on with.
  ops::Step record(const std::string& fn, const std::string& resource, const std::string& action,
                   const std::string& before, ops::ArchiveFiles more = {}) {
    ops::Step s;
    s.Kind = "api";
    s.Fn = fn;
    s.Resource = resource;
    s.Action = action;
    // These two assignments replace entries of the same name in more.
    more["before.body"] = before;
    more["written.body"] = "";
    auto done = ops::RecordStep(env_.Dir, "chat-1", kRun, "w-1", "", s, more);
    EXPECT_THAT(done, IsOk());
    return done.ok() ? *done : ops::Step{};
  }

  // Returns the outcome as it is; a step that could be covered just in part may come back as an
  // error too, with the details left in the ledger.
  core::Result<coverOutcome> cover(const ops::Step& s) { return coverStep(&env_, core::Context::background(), s); }

  // The ledger's record of the step now.
  ops::Step reread(const ops::Step& s) {
    // The step returned by record is a copy from before the undo, so Covered and Uncovered have to
    // be read from the ledger again, matched by step id.
    for (const ops::Step& now : steps()) {
      if (now.Step == s.Step) return now;
    }
    return ops::Step{};
  }

  // Undoing is itself recorded as a step of kind cover; this counts them, one for each comparison
  // that yields true.
  int coverSteps() {
    int n = 0;
    for (const ops::Step& s : steps()) n += s.Kind == "cover";
    return n;
  }

  void script(const std::string& key, core::Result<std::string> answer) {
    // Replaces the answer for one request and keeps the others, where assigning cms_.scripted
    // would drop them.
    cms_.scripted.insert_or_assign(key, std::move(answer));
  }
};

TEST_F(CompensateTest, CreatedObjectsAreDeletedByTheirUUIDs) {
  cms_.put("/quotations", "N1", "{}");
  cms_.put("/quotations", "N2", "{}");
  // A batch creation keeps its uuids in one field, split at commas and trimmed. Two DELETE
  // requests follow, yet they make one cover step.
  auto s = record("batchquotations", "N1 , N2", "empty", "空");
  auto out = cover(s);
  ASSERT_THAT(out, IsOk());
  EXPECT_EQ(out->covered, "deletequotation N1,N2");
  EXPECT_THAT(cms_.calls(), ElementsAre("DELETE /quotations/N1", "DELETE /quotations/N2"));
  EXPECT_TRUE(reread(s).Covered);
  EXPECT_EQ(coverSteps(), 1);

  EXPECT_THAT(cover(record("createpage", "", "empty", "空")), HasMessage("没有记下新建的 uuid，不能自动删除"));
  // The action alone does not allow a deletion: savepage can also write a page that existed
  // before, so the undo refuses even though a uuid is there.
  EXPECT_THAT(cover(record("savepage", "P9", "empty", "空")), HasMessage("不能盖回"));
  // A failed delete leaves the step for the next undo.
  script("DELETE /roles/R1", core::Error("HTTP 500"));
  auto failed = record("createrole", "R1", "empty", "空");
  EXPECT_THAT(cover(failed), HasMessage("HTTP 500"));
  EXPECT_FALSE(reread(failed).Covered);
  // No reason is noted either, which sets this failure apart from a step given up for good.
  EXPECT_EQ(reread(failed).Uncovered, "");
}

TEST_F(CompensateTest, ADeletedPageIsMadeAnewUnlessItIsStillOnline) {
  const std::string page = R"({"content":"<p>旧</p>","path":"/about","title":"关于"})";
  // The subscript alone adds an empty page list to the fake, so this line is not without effect.
  cms_.lists["/pages"];
  cms_.objects["/site/nav"] = R"({"items":[{"uuid":"M1","name":"关于","page_uuid":"P1"}]})";

  // While the detail of P1 can still be read, the page counts as online. Making it anew would give
  // a second copy, so the undo refuses and creates nothing.
  cms_.objects["/pages/P1/detail"] = R"({"uuid":"P1"})";
  auto still = record("deletepage", "P1", "delete", page);
  EXPECT_THAT(cover(still), HasMessage("线上已变，未盖"));
  EXPECT_EQ(reread(still).Uncovered, "线上已变，未盖");
  EXPECT_EQ(cms_.made, 0);

  // Takes the page offline; the same archive can now be restored.
  cms_.objects.erase("/pages/P1/detail");
  auto gone = record("deletepage", "P1", "delete", page);
  auto out = cover(gone);
  ASSERT_THAT(out, IsOk());
  EXPECT_EQ(out->covered, "deletepage 盖回新页面 NEW1");
  EXPECT_EQ(out->partial, "导航仍指向旧页面 P1，未完全盖回");
  // Covered and Uncovered can both be set: the page is back, but under the uuid NEW1, and the menu
  // item M1 still points at P1.
  EXPECT_EQ(reread(gone).Uncovered, "导航仍指向旧页面 P1，未完全盖回");
  EXPECT_TRUE(reread(gone).Covered);
  EXPECT_THAT(cms_.objects["/pages/NEW1"], HasSubstr("/about"));

  // The title is a number and not text, so no page can be built from this archive.
  EXPECT_THAT(cover(record("deletepage", "P2", "delete", R"({"title":1})")), HasMessage("页面存档无法读取"));
}

TEST_F(CompensateTest, ClearedPagesComeBackWithTheMenu) {
  cms_.lists["/pages"];
  cms_.objects["/site/nav"] = R"({"items":[]})";
  // The snapshot mixes both shapes of an archived page, one inside a data wrapper and one bare,
  // and its menu has M2 as a child of M1. Both pages have to come back, and the menu must be moved
  // from the old page uuids to the new ones.
  const std::string snap =
      R"({"nav":{"items":[{"name":"首页","page_uuid":"P1","sort":0,"uuid":"M1"},)"
      R"({"name":"子","page_uuid":"P2","parent_uuid":"M1","uuid":"M2"}]},)"
      R"("pages":[{"page":{"data":{"content":"<p>1</p>","path":"/","title":"首页"}},"uuid":"P1"},)"
      R"({"page":{"content":"<p>2</p>","path":"/two","title":"二"},"uuid":"P2"}]})";

  auto s = record("clearpages", "", "clear", snap);
  auto out = cover(s);
  ASSERT_THAT(out, IsOk());
  EXPECT_EQ(out->covered, "clearpages 盖回 2 页和导航");
  EXPECT_EQ(out->partial, "clearpages 盖回 2 页，页面 uuid 全部换新，站外引用旧 uuid 的不会跟着改");
  // The menu names the new pages; its items were gone online, so they are
  // created anew and the child rises to the top.
  const std::string nav = cms_.objects["/site/nav"];
  EXPECT_THAT(nav, HasSubstr(R"("page_uuid":"NEW1")"));
  EXPECT_THAT(nav, HasSubstr(R"("page_uuid":"NEW2")"));
  // M1 must be gone in both places, as the item's own uuid and as the parent of M2.
  EXPECT_THAT(nav, ::testing::Not(HasSubstr("M1")));

  // Pages online again: nothing is made.
  const int made = cms_.made;
  // The first undo has filled the page list, so the same snapshot now meets a site with pages in
  // it. Writing it again would double them.
  auto again = record("clearpages", "", "clear", snap);
  EXPECT_THAT(cover(again), HasMessage("清空之后线上又有了页面，线上已变，未盖"));
  EXPECT_EQ(cms_.made, made);
  EXPECT_EQ(reread(again).Uncovered, "线上已变，未盖");
}

TEST_F(CompensateTest, AClearUndoneInPartKeepsWhatItMade) {
  cms_.lists["/pages"];
  const std::string snap =
      R"({"nav":null,"pages":[{"page":{"title":"一","path":"/1"},"uuid":"P1"},)"
      R"({"page":{"title":"二","path":"/2"},"uuid":"P2"},{"page":{"title":"三","path":"/3"},"uuid":"P3"}]})";
  int creates = 0;
  cms_.onSend = [&](const APIRequest& r) {
    // Lets the first page through and makes the second POST fail. The hook sets the answer before
    // the fake replies to that same request, so the failure hits P2 and not the page after it.
    if (r.Method == "POST" && r.Path == "/pages" && ++creates == 2) {
      cms_.scripted.insert_or_assign("POST /pages", core::Error("HTTP 500 内部错误"));
    }
  };
  auto s = record("clearpages", "", "clear", snap);
  EXPECT_THAT(cover(s), HasMessage("已盖回 1/3 页，P2 写回失败：HTTP 500 内部错误"));
  EXPECT_EQ(reread(s).Uncovered, "已盖回 1/3 页，P2 写回失败：HTTP 500 内部错误");
  EXPECT_FALSE(reread(s).Covered);
  // The page already made is not taken back, and the message 1/3 tells the user how far the undo
  // came.
  EXPECT_TRUE(cms_.objects.contains("/pages/NEW1"));
}

TEST_F(CompensateTest, AMenuWhoseParentWasDeletedOnlineFlattens) {
  cms_.objects["/site/nav"] = R"({"items":[{"uuid":"A","name":"甲"},{"uuid":"C","name":"丙","parent_uuid":"B"}]})";
  // Online there are A and C; B is gone. A and C keep their uuids, while B and D are sent without
  // one so that they are created. C and D both hung below B, whose old uuid no longer exists, so
  // both lose their parent and the note counts 2.
  auto [body, note] = navRestoreBody(&env_, core::Context::background(),
                                     R"({"items":[{"uuid":"A","name":"甲"},{"uuid":"B","name":"乙"},)"
                                     R"({"uuid":"C","name":"丙","parent_uuid":"B"},{"uuid":"D","parent_uuid":"B"}]})");
  EXPECT_EQ(body, R"({"items":[{"name":"甲","uuid":"A"},{"name":"乙"},{"name":"丙","uuid":"C"},{}]})");
  EXPECT_EQ(note, "savenav 有 2 个子菜单的父项已被删掉，盖回后升为顶级，层级未完全盖回");
  // An empty menu passes through unchanged and needs no note.
  auto same = navRestoreBody(&env_, core::Context::background(), R"({"items":[]})");
  EXPECT_EQ(same.first, R"({"items":[]})");
  EXPECT_EQ(same.second, "");
}

TEST_F(CompensateTest, DeletedRolesAndAdaptersAreMadeAnew) {
  cms_.lists["/roles"];
  // The archived role lists its permissions as objects, but a creation takes their ids. The
  // entries become [3,5], and the one without an id is left out.
  auto role = record("deleterole", "R1", "delete",
                     R"({"data":{"uuid":"R1","id":7,"name":"编辑","permissions":[{"id":3},{"id":5},{"name":"x"}],)"
                     R"("created_at":"2025"}})");
  auto out = cover(role);
  ASSERT_THAT(out, IsOk());
  EXPECT_EQ(out->covered, "createrole NEW1");
  // The role is back under a new uuid, and users still refer to R1, so the undo is reported as
  // partial.
  EXPECT_EQ(out->partial, "deleterole 盖回得到新 uuid NEW1，用户的角色仍指向旧号 R1，未完全盖回");
  EXPECT_EQ(cms_.objects["/roles/NEW1"], R"({"name":"编辑","permission_ids":[3,5],"uuid":"NEW1"})");

  EXPECT_EQ(recreateBody("deleteadapter", R"({"uuid":"A1","name":"货源","deleted_at":"x"})"), R"({"name":"货源"})");
  // Once the uuid is dropped nothing is left to create from, and the empty string says so.
  EXPECT_EQ(recreateBody("deleteadapter", R"({"uuid":"A1"})"), "");
  cms_.objects["/fulfillment/adapters/A1"] = R"({"uuid":"A1"})";
  EXPECT_THAT(cover(record("deleteadapter", "A1", "delete", R"({"name":"货源"})")), HasMessage("线上已变，未盖"));
}

TEST_F(CompensateTest, ASoftDeleteThatStaysDeletedIsNotCovered) {
  cms_.objects["/quotations/Q1"] = R"({"title":"旧","deleted_at":"2026-01-01"})";
  // The back office takes the body but keeps the deletion mark.
  cms_.onSend = [&](const APIRequest& r) {
    // From the PUT on, reading Q1 gives a reply with is_deleted set. The undo can notice this only
    // by reading the object again after its write, since the PUT itself succeeds.
    if (r.Method == "PUT") {
      cms_.scripted.insert_or_assign("GET /quotations/Q1", std::string(R"({"title":"旧","is_deleted":1})"));
    }
  };
  auto s = record("deletequotation", "Q1", "delete", R"({"title":"旧"})");
  EXPECT_THAT(cover(s), HasMessage("正文已写回，但仍是软删，回不到默认列表，未覆盖"));
  EXPECT_EQ(reread(s).Uncovered, "正文已写回，但仍是软删，回不到默认列表，未覆盖");
  // The body was in fact written, so the ledger has a cover step although the deletion is not
  // undone.
  EXPECT_EQ(coverSteps(), 1);

  // The hook and its scripted GET must go, or they would act on the next cases as well.
  cms_.onSend = nullptr;
  cms_.scripted.clear();
  cms_.objects["/quotation-items/I1"] = R"({"name":"x","deleted":false})";
  auto ok = cover(record("deletequoteitem", "I1", "delete", R"({"name":"x"})"));
  ASSERT_THAT(ok, IsOk());
  EXPECT_EQ(ok->covered, "updatequoteitem I1");

  // Here the write itself is refused, and the reason is kept in the ledger along with the error.
  script("PUT /quotation-items/I2", core::Error("HTTP 404"));
  auto lost = record("deletequoteitem", "I2", "delete", R"({"name":"y"})");
  EXPECT_THAT(cover(lost), HasMessage("软删写不回，未覆盖：HTTP 404"));
  EXPECT_EQ(reread(lost).Uncovered, "软删写不回，未覆盖：HTTP 404");

  const struct {
    const char* reply;
    bool deleted;
  } rows[] = {{R"({"deleted_at":" "})", false}, {R"({"data":{"deleted":true}})", true},
              {R"({"is_deleted":0})", false},  {"not json", false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.reply);
    EXPECT_EQ(softDeleted(r.reply), r.deleted);
  }
}

TEST_F(CompensateTest, DocumentsAreUploadedAgainFromTheArchive) {
  cms_.lists["/knowledge/documents"];
  // The recorded name holds a parent folder on purpose. The messages keep it as it was recorded,
  // but the restored copy takes just the last part, guide.pdf, and so stays inside the step's
  // restore folder.
  auto del = record("deletedoc", "D1", "delete",
                    R"({"prior":[{"uuid":"D1","name":"../guide.pdf","file":"before.file"}]})",
                    {{"before.file", "old bytes"}});
  auto out = cover(del);
  ASSERT_THAT(out, IsOk());
  EXPECT_EQ(out->covered, "deletedoc 重新上传 ../guide.pdf");
  EXPECT_EQ(out->partial, "知识库文档 ../guide.pdf 重新上传得到新 uuid NEW1，引用旧号 D1 的不会跟着改");
  ASSERT_EQ(cms_.seen.size(), 1u);
  EXPECT_EQ(cms_.seen[0].File, del.ArchiveDir + "/restore/guide.pdf");
  // The upload path is relative to the site folder, hence the join before reading it.
  auto copy = core::readFile(std::filesystem::path(env_.Dir) / cms_.seen[0].File);
  ASSERT_THAT(copy, IsOk());
  EXPECT_EQ(*copy, "old bytes");

  EXPECT_THAT(cover(record("deletedoc", "D2", "delete", R"({"prior":[]})")), HasMessage("没有留下原文件"));
  // The list names a file that the archive does not hold. This is a different failure from an
  // empty list, and just the start of the message is compared.
  EXPECT_THAT(cover(record("deletedoc", "D3", "delete", R"({"prior":[{"uuid":"D3","name":"a","file":"gone.file"}]})")),
              HasMessage(StartsWith("原文件存档不在了：")));
}

TEST_F(CompensateTest, AnUploadIsDeletedAndWhatItReplacedComesBack) {
  cms_.put("/knowledge/documents", "D9", R"({"uuid":"D9","name":"a.pdf"})");
  auto plain = record("uploadfile", "D9", "upload", R"({"name":"a.pdf","path":"文档/a.pdf","prior":[]})");
  auto out = cover(plain);
  ASSERT_THAT(out, IsOk());
  EXPECT_EQ(out->covered, "deletedoc D9");
  EXPECT_EQ(out->partial, "");

  cms_.seen.clear();
  cms_.put("/knowledge/documents", "D10", R"({"uuid":"D10","name":"b.pdf"})");
  // D2 is still online under the same name. Of the two replaced documents, just D1 has to be
  // uploaded again, so one new uuid is reported and D2 is not doubled.
  cms_.put("/knowledge/documents", "D2", R"({"uuid":"D2","name":"b.pdf"})");
  auto replaced = record("uploadfile", "D10", "upload",
                         R"({"name":"b.pdf","path":"文档/b.pdf","prior":[{"uuid":"D1","name":"b.pdf","file":"prior-0.file"},)"
                         R"({"uuid":"D2","name":"b.pdf","file":"prior-1.file"}]})",
                         {{"prior-0.file", "one"}, {"prior-1.file", "two"}});
  auto back = cover(replaced);
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(back->covered, "deletedoc D10");
  EXPECT_EQ(back->partial, "同名旧文件 b.pdf 重新上传得到新 uuid NEW1");
  // A blank resource counts as no uuid, so no delete is tried.
  EXPECT_THAT(cover(record("uploadfile", " ", "upload", "{}")), HasMessage("没有记下新文档的 uuid，不能自动删除"));
}

TEST_F(CompensateTest, BatchPricesGoBackWhereTheyWereNotChangedAgain) {
  cms_.objects["/quotations/Q1"] = R"({"total_amount":10.01})";
  cms_.objects["/quotations/Q2"] = R"({"total_amount":"10.005"})";
  cms_.objects["/quotations/Q3"] = R"({"total_amount":"待定"})";
  // A price goes back if the one online is still what the batch set, here 10. Q1 is off by 0.01
  // and counts as changed since. Q2 is off by 0.005, given as text, and passes as rounding. Q3 has
  // no number to compare and is written back too.
  const std::string snap = R"({"items":[)"
                           R"({"uuid":"Q1","amount":8,"expected":10,"field":"total_amount"},)"
                           R"({"uuid":"Q2","amount":8,"expected":10},)"
                           R"({"uuid":"Q3","amount":8,"expected":10}]})";
  auto s = record("batchpricequotations", "", "price", snap);
  EXPECT_THAT(cover(s), HasMessage("Q1：线上已变，未盖"));
  // The step counts as covered although the call returns an error: Q2 and Q3 are restored, and the
  // note names Q1 as the one left out.
  EXPECT_TRUE(reread(s).Covered);
  EXPECT_EQ(reread(s).Uncovered, "Q1：线上已变，未盖");
  std::vector<std::string> bodies;
  for (const APIRequest& r : cms_.seen) {
    if (r.Method == "POST") bodies.push_back(r.JSON);
  }
  // One request for each quotation, sent with its own old amount, and still a single cover step
  // for the batch.
  EXPECT_THAT(bodies, ElementsAre(R"({"mode":"set","uuids":["Q2"],"value":8})",
                                  R"({"mode":"set","uuids":["Q3"],"value":8})"));
  EXPECT_EQ(coverSteps(), 1);
}

TEST_F(CompensateTest, ABatchDeleteRestoresWhatItCan) {
  script("PUT /quotation-items/I2", core::Error("HTTP 409"));
  // I2 fails in the middle to show that the loop goes on: I3 is still restored after it. I4 was
  // archived without a body, so there is nothing to send, and both are named with their reasons.
  const std::string snap = R"({"items":[{"uuid":"I1","body":{"name":"一"}},{"uuid":"I2","body":{"name":"二"}},)"
                           R"({"uuid":"I3","body":{"name":"三"}},{"uuid":"I4","empty":true}]})";
  auto s = record("batchdeletequoteitems", "", "delete", snap);
  EXPECT_THAT(cover(s), HasMessage("未覆盖 I2：HTTP 409；I4：无改前正文"));
  EXPECT_TRUE(reread(s).Covered);
  EXPECT_EQ(cms_.objects["/quotation-items/I1"], R"({"name":"一"})");
  EXPECT_EQ(cms_.objects["/quotation-items/I3"], R"({"name":"三"})");

  // With each item restored there is no error, and the outcome lists the uuids.
  auto all = cover(record("batchdeletequotations", "", "delete", R"({"items":[{"uuid":"Q1","body":{"title":"t"}}]})"));
  ASSERT_THAT(all, IsOk());
  EXPECT_EQ(all->covered, "batchdeletequotations Q1");
}

TEST_F(CompensateTest, HelpersOnTheirEdges) {
  EXPECT_THAT(splitIDs(" a, ,b ,"), ElementsAre("a", "b"));
  EXPECT_THAT(splitIDs(""), IsEmpty());
  // The swap reaches into children as well, and a page that is not in the map, such as X, keeps
  // its uuid.
  auto swapped = swapPageUUIDs(*parseReply(R"({"items":[{"page_uuid":"P1","children":[{"page_uuid":"P2"}]},{"page_uuid":"X"}]})"),
                               {{"P1", "N1"}, {"P2", "N2"}});
  EXPECT_EQ(writeJSON(swapped), R"({"items":[{"children":[{"page_uuid":"N2"}],"page_uuid":"N1"},{"page_uuid":"X"}]})");
  // A fresh environment has a site folder but no connection to the server, so the undo must stop
  // with a message before it looks at the blank step.
  Env none;
  none.Dir = env_.Dir;
  EXPECT_THAT(coverStep(&none, core::Context::background(), ops::Step{}), HasMessage("窗口未接上服务器"));
}

}  // namespace
}  // namespace tevako::kernel::tool::api
