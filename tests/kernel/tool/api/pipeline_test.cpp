// The call pipeline on a stateful fake CMS, the real ledger and a fake
// consent hook.
#include "kernel/tool/api/pipeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text.h"
#include "fake_cms.h"
#include "kernel/guard/circuit.h"
#include "kernel/guard/errors.h"
#include "kernel/tool/data/replay.h"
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

// The subclass adds nothing of its own; it only gives these tests their suite name. env_, state_,
// cms_, consent_ and the helpers call, put, steps and archived are inherited, and gtest builds a
// new fixture for each TEST_F, so nothing carries over between tests.
class PipelineTest : public APIFixture {};

TEST_F(PipelineTest, RefusalsBeforeAnythingIsSent) {
  struct Case {
    std::string name, user;
    bool publishOK;
    std::string fn;
    std::vector<std::string> values;
    std::string message;
  };
  // What triggers the refusal differs by row: the user's own words ("发布关于页" is enough to bar
  // getpage), PublishOK being false, or the values themselves, such as a savepage with neither
  // content nor file.
  const Case cases[] = {
      {"unknown function", "", true, "nosuchfn", {}, "没有这项服务器功能：nosuchfn"},
      {"no publish", "先别发布", true, "savenav", {R"({"items":[]})"},
       "被拒（no_publish）：当前会话已设定不要发布。不要调用 savenav。可以怎么做：只留草稿，或等用户明确允许发布"},
      {"publish review", "", false, "createpage", {"关于", "/about"},
       "被拒（publish_review）：发布前要先由验收核对发布对象。验收写出「发布对象：过」之后才能调用 createpage"},
      {"list everything while publishing", "把关于页发布上线", true, "listpages", {},
       "被拒（publish_list）：发布时 listpages 必须用 keyword"},
      {"getpage while publishing", "发布关于页", true, "getpage", {"P1"}, "被拒（publish_getpage）：发布不要 getpage。"},
      {"savepage without a body", "", true, "savepage", {"P1", "关于", "/about", "正文略", ""},
       "savepage 缺少页面 HTML。发布本地文件时 file 填这一页自己的路径"},
      {"missing local file", "", true, "savepage", {"P1", "关于", "/about", "", "网页/缺.html"}, "读不到本地文件 网页/缺.html："},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_.User = c.user;
    env_.PublishOK = c.publishOK;
    // The loop shares one state_, so constraints are emptied for each row; otherwise a no-publish
    // constraint left by one row could decide the result of the next.
    state_.Constraints = {};
    auto out = c.fn == "nosuchfn" ? runAPICall(&env_, core::Context::background(), c.fn, "/x", c.values)
                                  : call(c.fn, c.values);
    // Only the start of the message is compared, because some refusals go on, as the unreadable
    // file does after its colon with the reason.
    EXPECT_THAT(out, HasMessage(StartsWith(c.message)));
  }
  // Checked once after the loop, this covers each row: a refusal sends no request, not even a
  // read, and leaves no step in the ledger.
  EXPECT_THAT(cms_.seen, IsEmpty());
  EXPECT_THAT(steps(), IsEmpty());

  env_.User.clear();
  cms_.lists["/pages"] = {};
  // Both the function name and the path are known here, but they do not belong together. The path
  // is checked against the row of the named function, so listpages cannot be used to reach
  // /orders.
  EXPECT_THAT(runAPICall(&env_, core::Context::background(), "listpages", "/orders", {}),
              HasMessage("接口不在能力列表里"));
  // Without an executor the call ends in an error message. This comes last because it disables
  // env_ for the rest of the test.
  env_.ServerExec = nullptr;
  EXPECT_THAT(call("getsite", {}), HasMessage("窗口未接上服务器"));
}

TEST_F(PipelineTest, SavePagePublishesTheLocalFileOnce) {
  env_.PublishOK = true;
  cms_.objects["/pages/P1/detail"] = R"({"uuid":"P1","title":"关于","path":"/about","content":"<p>旧</p>"})";
  cms_.objects["/pages/P2/detail"] = R"({"uuid":"P2","title":"联系","path":"/contact","content":"<p>c</p>"})";
  put("网页/关于.html", "<html><body><p>新</p></body></html>");

  // A page path given as the content is taken as the file.
  auto out = call("savepage", {"P1", "关于", "/about", "网页/关于.html"});
  ASSERT_THAT(out, IsOk());
  EXPECT_EQ(*out,
            "发布成功：网页/关于.html → /about（uuid=P1） 已提交服务器并生效。这一步已做完：直接 donework，不要再 savepage，也不要 getpage 核对。");
  // The first request reads the page as it stands and the second is the PUT, so index 1 holds what
  // was published. Its content is the text of the file, not the path passed as the fourth value.
  ASSERT_EQ(cms_.seen.size(), 2u);
  EXPECT_EQ((*cms_.seen[1].Body)["content"], "<html><body><p>新</p></body></html>");
  EXPECT_TRUE(env_.PageSaved);

  // The same file again, in another letter case: answered, not sent.
  out = call("savepage", {"P1", "关于", "/about", "", "网页/关于.HTML"});
  ASSERT_THAT(out, IsOk());
  // The repeat is answered as a success, not an error, and echoes the path in the spelling used
  // this time (.HTML).
  EXPECT_THAT(*out, StartsWith("这一页本轮已经发布成功，没有再提交：网页/关于.HTML → /about（uuid=P1）。不是失败。"));
  EXPECT_EQ(cms_.seen.size(), 2u);

  // Another page given as its content, without a file: sent, not taken for
  // the page already published.
  out = call("savepage", {"P2", "联系", "/contact", "<p>联系我们</p>"});
  ASSERT_THAT(out, IsOk());
  EXPECT_THAT(*out, StartsWith("发布成功：/contact（uuid=P2）"));
  // ElementsAre compares the whole list in order, so this also shows that the repeated P1 save
  // left no request between the two publishes.
  EXPECT_THAT(cms_.calls(), ElementsAre("GET /pages/P1/detail", "PUT /pages/P1", "GET /pages/P2/detail", "PUT /pages/P2"));

  // Once a page was saved, getpage is refused for the rest of the turn.
  EXPECT_THAT(call("getpage", {"P2"}), HasMessage(StartsWith("被拒（publish_getpage）：本轮已经 savepage。")));
}

TEST_F(PipelineTest, AnOmittedPageReplyIsNotASave) {
  env_.PublishOK = true;
  cms_.objects["/pages/P1/detail"] = R"({"uuid":"P1","title":"t","path":"/t","content":"<p>x</p>"})";
  // The scripted reply stands in for the fake's own answer to the PUT. Its content is a note that
  // the text was left out, and that turns a completed send into an error.
  cms_.scripted = {{"PUT /pages/P1", std::string(R"({"uuid":"P1","content":"（正文略）"})")}};
  EXPECT_THAT(call("savepage", {"P1", "t", "/t", "<p>y</p>"}), HasMessage(StartsWith("这个页面的正文是省略说明，不是 HTML")));
  // PageSaved must stay false, because once it is set the turn counts as having published a page.
  EXPECT_FALSE(env_.PageSaved);
}

// A refused write or a lost login is known not to have changed anything, so its step is marked
// failed and not reversible. After a timeout the server may still have applied the write, so that
// step stays reversible and keeps its archived earlier state for an undo.
TEST_F(PipelineTest, AFailedSendMarksTheStepUnlessItMayHaveLanded) {
  cms_.objects["/orders/O1"] = R"({"uuid":"O1","remark":"a"})";
  struct Case {
    std::string name;
    core::Error err;
    bool failed;
  };
  const Case cases[] = {
      {"refused", core::Error("HTTP 400：备注太长"), true},
      {"login lost", core::Error(guard::ErrNeedLogin), true},
      {"timed out", core::Error(core::kDeadlineExceeded, "PUT /orders/O1/remark: 请求超时（30000 毫秒）"), false},
  };
  // The ledger is not emptied between rows, so n grows with it: each attempt adds exactly one
  // step, failed or not, and all.back() belongs to the current row.
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cms_.scripted = {{"PUT /orders/O1/remark", c.err}};
    auto out = call("setremark", {"O1", "b"});
    EXPECT_THAT(out, HasMessage(c.err.message()));
    // The message alone would not be enough here: the error must also keep its identity, so that
    // callers can recognise a lost login through ErrorIs.
    if (c.name == "login lost") EXPECT_THAT(out, ErrorIs(guard::ErrNeedLogin));
    auto all = steps();
    ASSERT_EQ(all.size(), ++n);
    EXPECT_EQ(all.back().Failed, c.failed);
    EXPECT_EQ(all.back().Reversible, !c.failed);
    EXPECT_EQ(all.back().Uncovered, c.failed ? "写失败，未改后台：" + c.err.message() : "");
    // What was archived stays.
    EXPECT_EQ(archived(all.back(), "before.body"), R"({"remark":"a"})");
  }
}

TEST_F(PipelineTest, RepliesAreShapedForTheModel) {
  // The reply limit is 800 characters. With 801 the first 800 are kept and an ellipsis is added;
  // with exactly 800 the text is returned whole.
  const std::string long800(800, 'x');
  cms_.objects["/site/config"] = long800 + "y";
  auto out = call("getsite", {});
  ASSERT_THAT(out, IsOk());
  EXPECT_EQ(*out, long800 + "…");
  EXPECT_FALSE(env_.lastListRel.empty());  // the whole reply went to an artifact

  // Outer blanks are trimmed before the length is measured: 804 characters shrink to 800, so
  // nothing is cut.
  cms_.objects["/site/config"] = "  " + long800 + " \n";
  EXPECT_EQ(*call("getsite", {}), long800);

  // The limit counts characters, not bytes. The document has 2 + 801 = 803 characters; the result
  // keeps 2 + 798 and adds the ellipsis, which makes 801. A limit of 800 bytes would have cut
  // earlier, as each Chinese character takes three bytes in UTF-8.
  const std::string han(801, 'z');
  cms_.objects["/knowledge/documents/D1/download"] = "报告" + han;
  out = call("downloaddoc", {"D1"});
  ASSERT_THAT(out, IsOk());
  EXPECT_TRUE(cms_.seen.back().Download);
  EXPECT_EQ(core::text::count(*out), 801u);
  EXPECT_THAT(*out, StartsWith("报告zz"));

  // An empty reply names the call.
  cms_.objects["/orders/O1"] = R"({"uuid":"O1","remark":"a"})";
  cms_.scripted = {{"PUT /orders/O1/remark", std::string("")}};
  EXPECT_EQ(*call("setremark", {"O1", "b"}), "已调用 PUT /orders/O1/remark");
}

TEST_F(PipelineTest, ListReadsAreDrainedCardedAndReplayedUntilAWrite) {
  // With 230 records the first page is full (200) and the second is short (30), so the read has to
  // go past one page and then stop.
  for (int i = 0; i < 230; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "Q%03d", i);
    cms_.put("/quotations", id, std::string(R"({"uuid":")") + id + R"(","title":"t"})");
  }
  auto first = call("listquotations", {"", "0"});
  ASSERT_THAT(first, IsOk());
  EXPECT_THAT(*first, HasSubstr("完整结果已写入 "));
  EXPECT_THAT(cms_.calls(), ElementsAre("GET /quotations", "GET /quotations"));  // pages of 200
  // The ids come from both pages, not just from the part of the result that is shown.
  EXPECT_EQ(env_.QuotationIDs.size(), 230u);

  auto again = call("listquotations", {"", "0", "", "3"});  // the page asked for does not matter
  ASSERT_THAT(again, IsOk());
  // The replay returns the earlier text behind a one-line notice and sends no request.
  EXPECT_EQ(*again, "本项已取全，未再请求接口。\n" + *first);
  EXPECT_EQ(cms_.seen.size(), 2u);

  ASSERT_THAT(call("deletequotation", {"Q001"}), IsOk());
  EXPECT_THAT(asked_, ElementsAre("删除 deletequotation Q001"));
  // A write empties the replay store, because a stored list could still show the deleted
  // quotation. The next list call therefore goes to the server again.
  EXPECT_TRUE(env_.readReplay.empty());
  ASSERT_THAT(call("listquotations", {"", "0"}), IsOk());
  EXPECT_EQ(cms_.seen.size(), 6u);  // getquotation, DELETE, then two pages again
}

TEST_F(PipelineTest, ADeclinedConsentSendsNothing) {
  consent_ = false;
  cms_.put("/quotations", "Q1", R"({"uuid":"Q1","title":"t"})");
  EXPECT_THAT(call("deletequotation", {"Q1"}), HasMessage("已取消删除"));
  EXPECT_THAT(call("batchdeletequotations", {R"({"uuids":["Q1"]})"}), HasMessage("已取消删除"));
  EXPECT_THAT(asked_, ElementsAre("删除 deletequotation Q1", "删除 batchdeletequotations {\"uuids\":[\"Q1\"]}"));
  // Consent is asked before anything else is sent: a delete that goes ahead first reads the
  // quotation to archive it, and here even that read is missing.
  EXPECT_THAT(cms_.seen, IsEmpty());
  EXPECT_THAT(steps(), IsEmpty());
}

TEST_F(PipelineTest, JSONBodiesGoOutAsTheCheckedText) {
  cms_.put("/quotation-items", "I1", R"({"uuid":"I1","name":"旧","price":1})");
  ASSERT_THAT(call("updatequoteitem", {"I1", R"({"name":"新","price":1.50,"adapter":9007199254740993})"}), IsOk());
  // The text is compared as it is, because parsing and printing it again would change it: 1.50
  // would become 1.5, and 9007199254740993 is 2^53 + 1, which a double cannot hold and would round
  // to 9007199254740992.
  EXPECT_EQ(cms_.seen.back().JSON, R"({"name":"新","price":1.50,"adapter":9007199254740993})");
}

TEST(PipelineRules, PathAllowed) {
  struct Case {
    std::string path, tmpl;
    bool ok;
  };
  // A path may lack its leading slash, end in one, or stop before the slot, as /pages does for
  // /pages/{0}. Matching goes by whole segments, so /pagesx is not taken for /pages. A path with
  // "..", a full URL and a blank path are refused.
  const Case cases[] = {
      {"/pages/{0}/detail", "/pages/{0}/detail", true},
      {"pages/P1", "/pages/{0}", true},
      {"/site/nav/", "/site/nav", true},
      {"/pages", "/pages/{0}", true},
      {"/pagesx", "/pages/{0}", false},
      {"/orders", "/pages", false},
      {"/pages/../orders", "/pages/{0}", false},
      {"https://evil.test/pages", "/pages", false},
      {"  ", "/pages", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(pathAllowed(c.path, c.tmpl), c.ok);
  }
}

TEST(PipelineRules, CriticalFunctions) {
  struct Case {
    std::string fn;
    std::vector<std::string> values;
    std::optional<std::string> want;
  };
  // The result is the question put to the user, built from the trimmed first value where there is
  // one, or nullopt when the call needs no consent. A remark needs none, while an express number
  // does.
  const Case cases[] = {
      {"deletepage", {" P1 "}, "删除 deletepage P1"},
      {"clearpages", {}, "删除 clearpages"},
      {"batchdeletequoteitems", {"{}"}, "删除 batchdeletequoteitems {}"},
      {"refundorder", {"O1", "{}"}, "退款订单 O1"},
      {"savenav", {"{}"}, "覆盖全站主导航配置"},
      {"setexpress", {"O1", "SF"}, "更新订单快递单号 O1"},
      {"setremark", {"O1", "x"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fn);
    // findAPI returns a pointer that is null for an unknown name, so each function in this table
    // must exist in the catalogue.
    EXPECT_EQ(isCriticalAPI(c.values, *findAPI(c.fn)), c.want);
  }
}

TEST(PipelineRules, TheGuardsReadTest) {
  Init();
  struct Case {
    std::string name;
    bool known, read;
  };
  // Names match in any letter case. A function can be known without being read-only, as
  // downloaddoc is, and a name outside the catalogue is reported as neither.
  const Case cases[] = {
      {"listorders", true, true},   {"LISTORDERS", true, true}, {"downloaddoc", true, false},
      {"savepage", true, false},    {"readfile", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    guard::ToolAccess a = apiReadTest(c.name);
    EXPECT_EQ(a.known, c.known);
    EXPECT_EQ(a.readOnly, c.read);
  }
  // These two go through the guard instead of calling apiReadTest directly, and must agree with it
  // after Init.
  EXPECT_FALSE(guard::isReadTool("savepage"));
  EXPECT_TRUE(guard::isReadTool("listorders"));
}

}  // namespace
}  // namespace tevako::kernel::tool::api
