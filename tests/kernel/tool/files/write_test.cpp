/*
 * Writes files and drafts through their checks and looks at both the answer and the disk. A write
 * meets the publish gate first and the call budget next, then the checks on its content; links are
 * judged only once the page is on disk. The counters, the failed paths and the one-page rule live
 * in env_, so each call's answer can depend on the calls before it. The last tests take the guard
 * helpers alone.
 */
#include "kernel/tool/files/write.h"

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/guard/errors.h"
#include "kernel/tool/files/write_guard.h"
#include "core/text.h"
#include "support/matchers.h"
#include "kernel/tool/files/files_fixture.h"

namespace tevako::kernel::tool::files {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using tevako::testing::ErrorIs;
using tevako::testing::HasMessage;

using WriteTest = FilesTest;

// Besides the file itself, a good write leaves four traces in env_: the last page written, the
// modified count, the call count and the pending path. Tests of refused writes compare against
// these.
TEST_F(WriteTest, NewPageIsWrittenAndCounted) {
  const std::string html = page("<p>你好</p>");
  auto r = writeFile(&env_, "网页/a.html", html, "", store_);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "已写入 网页/a.html，共 " + std::to_string(core::text::count(html)) + " 字");
  EXPECT_EQ(get("网页/a.html"), html);
  EXPECT_EQ(env_.WroteHTML, "网页/a.html");
  EXPECT_EQ(env_.ModifiedCount, 1);
  EXPECT_EQ(env_.WriteCalls, 1);
  EXPECT_THAT(env_.pendingPaths, ElementsAre("网页/a.html"));
}

// Outside 草稿 an existing file is kept unless the flag says otherwise, and the refusal does not
// quietly move the text elsewhere. Drafts may be overwritten without the flag.
TEST_F(WriteTest, OverwriteNeedsTheFlagOutsideDrafts) {
  put("物料/a.txt", "old");
  EXPECT_EQ(msg(writeFile(&env_, "物料/a.txt", "new", "", store_)),
            "已有文件 物料/a.txt，不会自动改到草稿。要覆盖原文件请 overwrite=true；要另存请把 path 改到草稿/");
  EXPECT_EQ(get("物料/a.txt"), "old");
  EXPECT_TRUE(writeFile(&env_, "物料/a.txt", "new", "是", store_).ok());
  EXPECT_TRUE(writeFile(&env_, "物料/a.txt", "newer", " TRUE ", store_).ok());
  EXPECT_EQ(get("物料/a.txt"), "newer");
  put("草稿/b.html", page("old"));
  EXPECT_TRUE(writeFile(&env_, "草稿/b.html", page("new"), "", store_).ok());
  EXPECT_EQ(get("草稿/b.html"), page("new"));
}

TEST_F(WriteTest, SizeLimits) {
  // This is well over 30000, yet it passes because the path does not exist. It also creates the
  // page that the next two writes replace.
  const std::string big = page(std::string(50000, 'x'));
  EXPECT_TRUE(writeFile(&env_, "草稿/new.html", big, "", store_).ok()) << "a new page has no limit";
  // An existing page: 30000 characters pass, 30001 do not.
  const std::string head = page("");
  // The filler makes up the difference between the bare page and 30000: if the bare page counted
  // 100, there would be 29900 letters. The limit itself is allowed, and one more letter behind the
  // page is refused.
  const std::string exact = page(std::string(30000 - core::text::count(head), 'y'));
  EXPECT_TRUE(writeFile(&env_, "草稿/new.html", exact, "", store_).ok());
  auto over = writeFile(&env_, "草稿/new.html", exact + "z", "", store_);
  EXPECT_THAT(over, HasMessage("校验未过：正文约 30001 字，超过 30000，不能 writefile 整份覆盖。调整：从已有文件变换用 exportfile（src 填工件或源路径，dest 填目标）；改一处用 replacetext / replacenode。不要把全文贴进 content。"));
  EXPECT_EQ(get("草稿/new.html"), exact);
  EXPECT_TRUE(env_.WriteFailPaths.contains("草稿/new.html"));
  // Any other file: 8000, new or not.
  EXPECT_THAT(writeFile(&env_, "文档/n.md", std::string(8001, 'm'), "", store_),
              HasMessage(HasSubstr("正文约 8001 字，超过 8000")));
  EXPECT_FALSE(has("文档/n.md"));
}

// The text is a well-formed page, but it contains a file card's opening words and so is taken for
// a summary of the file. The first refusal marks the path, which gives the second attempt a
// different message. A good write clears the mark, so the next refusal reads like the first again.
TEST_F(WriteTest, OmissionNotesAreNeverWrittenAndRepeatsAreToldApart) {
  put("网页/a.html", page("<p>原文</p>"));
  const std::string card = page("<p>文件卡 网页/a.html 共 3 行</p>");
  const std::string first = "校验未过：这不是文件正文，是省略后的说明。调整：不要再 writefile。下一次必须把完整 HTML 放进 content。";
  EXPECT_EQ(msg(writeFile(&env_, "网页/a.html", card, "true", store_)), first);
  EXPECT_EQ(msg(writeFile(&env_, "网页/a.html", card, "true", store_)),
            "校验未过：网页/a.html 本轮已经写入失败过，不要再写这份省略说明。调整：把完整 HTML放进 content 再试，或交回修改计划处理。");
  EXPECT_EQ(get("网页/a.html"), page("<p>原文</p>"));
  ASSERT_TRUE(writeFile(&env_, "网页/a.html", page("<p>新</p>"), "true", store_).ok());
  EXPECT_EQ(msg(writeFile(&env_, "网页/a.html", card, "true", store_)), first);
}

// The page breaks off inside its body, so it is refused before the disk is touched, even with
// overwrite set. The path is marked as failed, just as for an omission note.
TEST_F(WriteTest, TruncatedPageIsRefusedAndMarked) {
  put("网页/a.html", page("<p>原文</p>"));
  auto r = writeFile(&env_, "网页/a.html", "<html><head></head><body><p>半截", "true", store_);
  EXPECT_THAT(r, HasMessage(StartsWith("写入「网页/a.html」未落盘。")));
  EXPECT_EQ(get("网页/a.html"), page("<p>原文</p>"));
  EXPECT_TRUE(env_.WriteFailPaths.contains("网页/a.html"));
}

TEST_F(WriteTest, BudgetCountsRefusalsButNotThePublishGate) {
  state_.Constraints.NoPublish = true;
  // One call short of the limit of 30. The gated write leaves 29, the draft uses the thirtieth,
  // and the next write is refused but still counted, which gives 31.
  env_.WriteCalls = 29;
  EXPECT_THAT(writeFile(&env_, "网页/a.html", page("x"), "", store_),
              HasMessage("被拒（no_publish）：当前会话已设定不要发布。文件不要写到网页目录，请保留在草稿。可以怎么做：只改草稿目录，或等用户明确允许发布"));
  EXPECT_EQ(env_.WriteCalls, 29);
  // Drafts draw on the same budget as writeFile.
  EXPECT_TRUE(writeDraft(&env_, "稿", page("x"), store_).ok()) << "drafts have no publish gate";
  EXPECT_EQ(env_.WriteCalls, 30);
  EXPECT_THAT(writeFile(&env_, "草稿/b.html", page("x"), "", store_),
              HasMessage("校验未过：本轮 writefile 已满 30 次，停止空转。调整：交回修改计划或用户，不要再 writefile。"));
  EXPECT_EQ(env_.WriteCalls, 31);
  EXPECT_FALSE(has("草稿/b.html"));
}

TEST_F(WriteTest, ThePublishGateFollowsLinksInsideTheSite) {
  state_.Constraints.NoPublish = true;
  std::filesystem::create_directories(site_ + "/网页");
  // The call throws if 草稿 does not exist, so the folder must be there before this line. The link
  // makes a path that reads as a draft end up in 网页, and the gate has to judge where the file
  // would land, not how the path is spelled.
  std::filesystem::create_directory_symlink(site_ + "/网页", site_ + "/草稿/pub");
  EXPECT_THAT(writeFile(&env_, "草稿/pub/a.html", page("x"), "", store_), HasMessage(StartsWith("被拒（no_publish）：")));
  EXPECT_FALSE(has("网页/a.html"));
}

// The rule binds the task to the first page written, not to a single call: the same page may be
// written again, a second page is refused, and a file that is no page does not count.
TEST_F(WriteTest, OnePageRule) {
  env_.WorkOnePage = true;
  EXPECT_TRUE(writeFile(&env_, "草稿/a.html", page("1"), "", store_).ok());
  EXPECT_TRUE(writeFile(&env_, "草稿/a.html", page("2"), "", store_).ok());
  EXPECT_EQ(msg(writeFile(&env_, "草稿/b.html", page("3"), "", store_)),
            "校验未过：本项待办只写一个网页（已写 草稿/a.html）。调整：交回修改计划 donework，下一项再写 草稿/b.html。不要在这一项里再 writefile 别的网页。");
  EXPECT_TRUE(writeFile(&env_, "文档/note.md", "笔记", "", store_).ok()) << "not a page";
}

// Links are checked after the save, so the error does not mean that the old file is still there.
// The relative link is resolved from the page's own folder, which gives 网页/missing.html. Neither
// the pending list nor the modified count takes in such a page.
TEST_F(WriteTest, PageWithABrokenLinkLandsButFails) {
  const std::string html = page("<a href=\"missing.html\">去</a>");
  auto r = writeFile(&env_, "网页/a.html", html, "", store_);
  // The sentinel is how a caller can tell this case, with the file on disk, from a write that was
  // refused.
  ASSERT_THAT(r, ErrorIs(guard::ErrWriteCheck));
  EXPECT_THAT(r.error().message(), StartsWith("写后校验未过。已写入 网页/a.html，共 "));
  EXPECT_THAT(r.error().message(), HasSubstr("文件已经落盘，不是写入失败。写后校验未过，必须按下面调整后再写：\n1. 链接不存在："));
  EXPECT_THAT(r.error().message(), HasSubstr("网页/missing.html"));
  EXPECT_EQ(get("网页/a.html"), html);
  EXPECT_THAT(env_.pendingPaths, IsEmpty());
  EXPECT_EQ(env_.ModifiedCount, 0);
}

TEST_F(WriteTest, KnowledgeDocumentsAreDropped) {
  std::vector<std::vector<std::string>> dropped;
  // The hook holds a reference to a local list, so nothing may call it once the test body has
  // ended. It is called for the file under 文档 but not for the page.
  env_.DropKnowledge = [&](const std::vector<std::string>& paths) { dropped.push_back(paths); };
  ASSERT_TRUE(writeFile(&env_, "文档/a.md", "说明", "", store_).ok());
  ASSERT_TRUE(writeFile(&env_, "网页/b.html", page("b"), "", store_).ok());
  EXPECT_THAT(dropped, ElementsAre(ElementsAre("文档/a.md")));
}

// A taken name is not overwritten: the second draft gets -新 added and the first keeps its text.
// This differs from writeFile, which replaces an existing draft.
TEST_F(WriteTest, DraftsTakeAFreeName) {
  auto first = writeDraft(&env_, "活动", page("1"), store_);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_THAT(*first, StartsWith("已写入草稿 草稿/活动.html，共 "));
  auto second = writeDraft(&env_, "活动", page("2"), store_);
  ASSERT_TRUE(second.ok());
  EXPECT_THAT(*second, StartsWith("已写入草稿 草稿/活动-新.html，共 "));
  EXPECT_EQ(get("草稿/活动.html"), page("1"));
}

TEST_F(WriteTest, QuoteItemInAnOrderSlotIsRefused) {
  const std::string item = "01HZY3M8Q6V7W8X9Y0Z1A2B3C4";
  // The check knows quote items only from this set, so the id must be in it before the write. The
  // page is otherwise sound, and the refusal comes before anything is saved.
  env_.QuoteItemIDs.insert(item);
  const std::string html = page("<div data-quarn-quotation-uuid=\"" + item + "\"></div>");
  EXPECT_THAT(writeFile(&env_, "草稿/q.html", html, "", store_), HasMessage(StartsWith("data-quarn-quotation-uuid=" + item + " 是报价项 uuid")));
  EXPECT_FALSE(has("草稿/q.html"));
}

TEST(WriteGuard, OmissionMarkersAndOverwriteWords) {
  for (std::string_view m : {"正文略", "函数参数略", "这一页已保存", "阅读稿勿写回", "截断中间内容", "安全提示：文件过大",
                             "已剥离内联", "未返回正文以免截断", "这是目录不是原文", "文件卡 "}) {
    EXPECT_TRUE(omittedBody("<p>" + std::string(m) + "</p>")) << m;
  }
  // The marker ends in a space, so a longer word that begins with the same characters is not
  // mistaken for a file card.
  EXPECT_FALSE(omittedBody("文件卡片"));
  // The whole word must match after trimming and ignoring case; a lone y is not enough.
  for (std::string_view w : {"1", "yes", " TRUE ", "是", "覆盖", "Yes"}) EXPECT_TRUE(isOverwriteFlag(w)) << w;
  for (std::string_view w : {"", "0", "no", "false", "y"}) EXPECT_FALSE(isOverwriteFlag(w)) << w;
}

// The problems are numbered from 1 in the order given, with one closing piece of advice for all of
// them. The sentinel must still be found through the longer message, because callers test for it
// rather than for the text.
TEST(WriteGuard, UnsoundWriteErrorWrapsTheSentinel) {
  core::Error err = unsoundWriteErr("", {"a", "b"});
  EXPECT_TRUE(err.is(guard::ErrWriteCheck));
  EXPECT_EQ(err.message(),
            "写后校验未过。文件已经落盘，不是写入失败。写后校验未过，必须按下面调整后再写：\n1. a\n2. b\n"
            "调整：先 writefile 写出各条里的期望路径；或改掉本页对应 href/src 后再 writefile 本页。不要原样重交这一页。本轮经验不计成功");
}

}  // namespace
}  // namespace tevako::kernel::tool::files
