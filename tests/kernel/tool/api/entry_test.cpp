/*
 * Runs tool calls by name through API() and the end-of-turn AppendMissingUploads() against a CMS
 * held in memory. Both work on the fixture's env_: an upload made through API() leaves an entry in
 * env_.Uploaded, and AppendMissingUploads() then does not send that attachment again. cms_ keeps
 * the requests that reached the server hook and notes_ the progress lines, so a test can tell a
 * call refused before sending from one that failed on its answer. The last test needs no
 * environment and checks how references are matched with uploads already made.
 */
#include "kernel/tool/api/entry.h"

#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/guard/errors.h"
#include "fake_cms.h"
#include "support/matchers.h"

namespace tevako::kernel::tool::api {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

class APIEntryTest : public APIFixture {
 protected:
  void SetUp() override {
    APIFixture::SetUp();
    // A note with an empty line still ends in the joining space, hence "uploadimage running " in
    // the expectations.
    env_.Note = [this](std::string_view tool, std::string_view status, std::string_view line) {
      notes_.push_back(std::string(tool) + " " + std::string(status) + " " + std::string(line));
    };
  }
  core::Result<std::string> tool(const std::string& name, std::map<std::string, std::string> args) {
    llm::ToolCall c;
    c.ID = "c1";
    c.Name = name;
    c.Args = std::move(args);
    return API(&env_, c);
  }

  std::vector<std::string> notes_;
};

TEST_F(APIEntryTest, NamedArgumentsTakeTheRowsPositions) {
  // No argument: one empty value, which the request builder refuses.
  EXPECT_THAT(tool("getorder", {}), HasMessage(HasSubstr("参数不足")));
  // The flag is set even when a catalogue call is refused before anything is sent.
  EXPECT_TRUE(env_.APIUsed);
  EXPECT_THAT(cms_.calls(), IsEmpty());

  cms_.objects["/quotations/Q1"] = R"({"uuid":"Q1"})";
  EXPECT_THAT(tool("getquotation", {{"uuid", "Q1"}, {"other", "dropped"}}), IsOk());
  EXPECT_THAT(cms_.calls(), ElementsAre("GET /quotations/Q1"));

  // Names match by case, so the same call in another spelling finds no row.
  EXPECT_THAT(tool("GetQuotation", {{"uuid", "Q1"}}), HasMessage("没有这项服务器功能：GetQuotation"));
}

TEST_F(APIEntryTest, ListToolsAndReadArtifactNeverReachTheCatalogue) {
  auto loaded = tool("listtools", {{"group", "收费项"}});
  ASSERT_THAT(loaded, IsOk());
  EXPECT_THAT(*loaded, StartsWith("已加载能力 quoteitem（报价项）"));
  // A missing group counts as an empty one, which the message quotes as 「」.
  EXPECT_THAT(*tool("listtools", {}), StartsWith("没有匹配「」的能力。"));
  EXPECT_THAT(tool("readartifact", {{"path", "网页/a.html"}}), ::testing::Not(IsOk()));
  EXPECT_FALSE(env_.APIUsed);
  EXPECT_THAT(cms_.seen, IsEmpty());
}

TEST_F(APIEntryTest, AnUploadOfTheTurnCoversItsAttachmentWhateverItsOutcome) {
  cms_.scripted.insert_or_assign("POST /knowledge/documents", core::Error("HTTP 500：上传失败"));
  EXPECT_THAT(tool("uploadfile", {{"path", " 文档/价目.pdf "}}), ::testing::Not(IsOk()));
  // The entry is the tool name, a newline and the trimmed path, and it is recorded although the
  // call failed.
  EXPECT_THAT(env_.Uploaded, ElementsAre("uploadfile\n文档/价目.pdf"));
  // Taken before the second step, so that only requests sent by AppendMissingUploads() could
  // change it.
  const size_t sent = cms_.seen.size();

  auto more = AppendMissingUploads(&env_, core::Context::background(), "看看 [[ref:文档/价目.pdf|价目.pdf]]");
  ASSERT_THAT(more, IsOk());
  EXPECT_EQ(*more, "");
  EXPECT_EQ(cms_.seen.size(), sent);
  EXPECT_THAT(notes_, IsEmpty());
}

TEST_F(APIEntryTest, AttachmentsTheTurnDidNotUploadAreUploadedAtItsEnd) {
  put("物料/logo.PNG", "png");
  put("文档/说明.docx", "doc");
  // Without this entry the fake answers the lookup with its 404 error; an empty list gives a page
  // with total 0.
  cms_.lists["/knowledge/documents"] = {};  // the archive looks for a document of the same name first
  const std::string user =
      "换上 [[ref:物料/logo.PNG|logo]]，参考 [[ref:snippet:网页/a.html#3|片段]] 和 [[ref:文档/说明.docx|说明]]";
  auto r = AppendMissingUploads(&env_, core::Context::background(), user);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(*r, "");
  std::vector<std::string> posts;
  for (const APIRequest& req : cms_.seen) {
    // Lookups land in seen too, so only the POSTs are compared.
    if (req.Method == "POST") posts.push_back(req.Path + " " + req.File);
  }
  EXPECT_THAT(posts, ElementsAre("/materials/upload 物料/logo.PNG", "/knowledge/documents 文档/说明.docx"));
  ASSERT_EQ(notes_.size(), 4u);
  EXPECT_EQ(notes_[0], "uploadimage running ");
  EXPECT_THAT(notes_[1], StartsWith("uploadimage done "));
  EXPECT_EQ(notes_[2], "uploadfile running ");
}

TEST_F(APIEntryTest, AFailedUploadStopsTheRestAndOnlySignInIsAnError) {
  put("物料/logo.PNG", "png");
  const std::string user = "[[ref:物料/logo.PNG|logo]] [[ref:文档/说明.docx|说明]]";
  env_.ServerExec = nullptr;
  auto r = AppendMissingUploads(&env_, core::Context::background(), user);
  ASSERT_THAT(r, IsOk());
  // Without the hook the failure comes back as text in a successful result, and the second
  // reference is not tried.
  EXPECT_EQ(*r, "附件「物料/logo.PNG」补传失败：窗口未接上服务器");
  EXPECT_THAT(notes_, ElementsAre("uploadimage running ", "uploadimage failed 窗口未接上服务器"));

  env_.ServerExec = cms_.exec();
  cms_.scripted.insert_or_assign("POST /materials/upload", core::Error(guard::ErrNeedLogin).wrap("上传："));
  r = AppendMissingUploads(&env_, core::Context::background(), user);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(guard::ErrNeedLogin));
  // The first round had no hook and so left no trace here; the single POST belongs to the second
  // round.
  EXPECT_THAT(cms_.calls(), ElementsAre("POST /materials/upload"));
}

TEST(MissingUploads, KindsQuotesAndSnippets) {
  const std::vector<apiCall> made = {{"uploadimage", "/materials/upload", {" '物料/a.png' "}}};
  EXPECT_TRUE(apiListed(made, "uploadimage", "物料/a.png"));
  EXPECT_TRUE(apiListed(made, " uploadimage ", "\"物料/a.png\""));
  EXPECT_FALSE(apiListed(made, "uploadfile", "物料/a.png"));
  EXPECT_FALSE(apiListed(made, "uploadimage", "物料/b.png"));

  // Two of the five references remain: a.png is already made, pic is an image by its label's .JPG,
  // the node is passed over and the repeated x.pdf counts once.
  const std::string user = "[[ref:物料/a.png|a]] [[ref:物料/pic|封面.JPG]] [[ref:node:网页/a.html~3|节点]] "
                           "[[ref:文档/x.pdf|x]] [[ref:文档/x.pdf|again]]";
  EXPECT_THAT(missingUploads(made, user),
              ElementsAre(apiCall{"uploadimage", "/materials/upload", {"物料/pic"}},
                          apiCall{"uploadfile", "/knowledge/documents", {"文档/x.pdf"}}));
}

}  // namespace
}  // namespace tevako::kernel::tool::api
