/*
 * Replaces literal text in one file or across the site and checks what is refused. A single hit is
 * changed at once, while several hits in one file need the all flag. Pages are checked for
 * structure before anything is saved, so a refusal leaves the old bytes in place. The path "*"
 * leads replaceText into the same site-wide replacement as replaceAll, which covers 网页 and 草稿 and
 * saves either every changed page or none.
 */
#include "kernel/tool/files/replace.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/tool/files/files_fixture.h"
#include "support/matchers.h"

namespace tevako::kernel::tool::files {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using tevako::testing::HasMessage;

using ReplaceTest = FilesTest;

TEST_F(ReplaceTest, OneHitIsReplacedWithAPreview) {
  put("草稿/a.md", "一\n二\n三 旧词\n四\n五\n六\n");
  EXPECT_EQ(msg(replaceText(&env_, "草稿/a.md", "旧词", "新词", "", store_)),
            "OK: 已替换 草稿/a.md 1 处。改动处：\n2|二\n3|三 新词\n4|四");
  EXPECT_EQ(get("草稿/a.md"), "一\n二\n三 新词\n四\n五\n六\n");
  EXPECT_THAT(env_.pendingPaths, ElementsAre("草稿/a.md"));
  EXPECT_EQ(env_.ModifiedCount, 1);
}

TEST_F(ReplaceTest, ManyHitsNeedAll) {
  std::string text;
  // Twelve hits are more than the ten line numbers a refusal lists, so the message must end its
  // list with the ellipsis but still give the full count.
  for (int i = 0; i < 12; ++i) text += "x 价格\n";
  put("草稿/p.md", text);
  EXPECT_EQ(msg(replaceText(&env_, "草稿/p.md", "价格", "售价", "", store_)),
            "校验未过：old 在 草稿/p.md 里出现 12 处，未改。命中行：1、2、3、4、5、6、7、8、9、10……。"
            "调整：把 old 加长，带上前后文字使它只出现一次；确实要把这 12 处全部替换，传 all=true。");
  EXPECT_EQ(get("草稿/p.md"), text);
  // The flag is trimmed and its case ignored.
  auto r = replaceText(&env_, "草稿/p.md", "价格", "售价", " TRUE ", store_);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_THAT(*r, StartsWith("已替换 草稿/p.md 12 处。第一处改动：\n1|x 售价\n2|x 售价"));
  EXPECT_EQ(get("草稿/p.md").find("价格"), std::string::npos);
}

TEST_F(ReplaceTest, MissesExplainTheLikelyDifference) {
  put("草稿/a.html", page("<p class=\"lead\">价格\u00a0100</p>"));
  // Each hint ends with this advice, and a text with no near match gets the advice alone.
  const std::string general = "old 必须与文件逐字一致（含空格、引号、&nbsp; 等实体）。先 findline 查到所在行，再 readlines 照抄原文。";
  struct Row {
    std::string old, hint;
  } rows[] = {
      {"价格&nbsp;100", "文件里是不换行空格字符，不是 &nbsp; 实体。" + general},
      {"class='lead'", "文件里用的是双引号。" + general},
      {"没有的句子", general},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.old);
    EXPECT_EQ(msg(replaceText(&env_, "草稿/a.html", row.old, "x", "", store_)),
              "校验未过：在 草稿/a.html 里没有找到这段原文，未改。调整：" + row.hint);
  }
  // The file's text is the first argument and the searched text the second; swapping them would
  // turn the hint around.
  EXPECT_EQ(missOldHint("a &nbsp; b", "a \u00a0 b"), "文件里写的是 &nbsp; 实体。" + general);
  EXPECT_EQ(missOldHint("it's", "it\"s"), "文件里用的是单引号。" + general);
}

// Equal texts count as success without a change, but an empty old text is an error because it has
// no place to match. An empty new text is allowed and means deletion; the old text includes the
// space, so no trailing space is left.
TEST_F(ReplaceTest, SameTextEmptyOldMissingFileAndDeletion) {
  put("草稿/a.md", "保留 删掉");
  EXPECT_EQ(msg(replaceText(&env_, "草稿/a.md", "删掉", "删掉", "", store_)), "OK: 原文和新文相同，没有改动");
  EXPECT_EQ(msg(replaceText(&env_, "草稿/a.md", "", "x", "", store_)), "原文不能为空");
  EXPECT_EQ(msg(replaceText(&env_, "草稿/none.md", "a", "b", "", store_)), "找不到文件 草稿/none.md，无法替换");
  EXPECT_TRUE(replaceText(&env_, "草稿/a.md", " 删掉", "", "", store_).ok());
  EXPECT_EQ(get("草稿/a.md"), "保留");
}

TEST_F(ReplaceTest, PagesStayWhole) {
  const std::string html = page("<div class=\"a\"><p>文</p></div>");
  put("草稿/a.html", html);
  // An opening tag alone is not a balanced fragment: not judged.
  EXPECT_TRUE(replaceText(&env_, "草稿/a.html", "<div class=\"a\">", "<div class=\"b\">", "", store_).ok());
  // A closed element may not lose its end tag.
  auto r = replaceText(&env_, "草稿/a.html", "<p>文</p>", "<p>文", "", store_);
  EXPECT_THAT(r, HasMessage(StartsWith("替换后 HTML 结构损坏：")));
  EXPECT_THAT(r, HasMessage(HasSubstr("。已拒绝改动以保护原文件")));
  // Nor may the page lose its end.
  EXPECT_THAT(replaceText(&env_, "草稿/a.html", "</body>", "", "", store_),
              HasMessage(StartsWith("替换后 HTML 结构损坏：写入「草稿/a.html」未落盘。")));
  // Only the first edit, the class change, is in the file; both refused edits left nothing behind.
  EXPECT_EQ(get("草稿/a.html"), page("<div class=\"b\"><p>文</p></div>"));
}

TEST_F(ReplaceTest, SiteWideIsAllOrNothing) {
  put("网页/a.html", page("<p>旧名</p>"));
  put("网页/sub/b.html", page("<p>旧名</p><p>旧名</p>"));
  put("物料/d.html", page("旧名"));
  // Replacing "</body>" in the draft's doubled end would leave it without one.
  put("草稿/c.html", "<html><body><b>旧名</b></body></html>");
  auto broken = replaceAll(&env_, "</body>", "", store_);
  // The refusal covers the whole site: 网页/a.html is compared afterwards to show that no page was
  // saved ahead of the one that failed.
  EXPECT_THAT(broken, HasMessage(HasSubstr("替换后结构损坏：")));
  EXPECT_THAT(broken, HasMessage(HasSubstr("。全站一页都没有改")));
  EXPECT_EQ(get("网页/a.html"), page("<p>旧名</p>"));

  // Four hits are 2 + 1 + 1. Site-wide replacement does not ask for the all flag, even though one
  // page holds two hits.
  EXPECT_EQ(msg(replaceAll(&env_, "旧名", "新名", store_)),
            "OK: 已替换 3 页共 4 处：网页/sub/b.html(2)、网页/a.html(1)、草稿/c.html(1)");
  EXPECT_EQ(get("网页/a.html"), page("<p>新名</p>"));
  EXPECT_EQ(get("物料/d.html"), page("旧名")) << "materials are not pages";
  EXPECT_EQ(msg(replaceText(&env_, "*", "新名", "名", "", store_)),
            "OK: 已替换 3 页共 4 处：网页/sub/b.html(2)、网页/a.html(1)、草稿/c.html(1)");
  EXPECT_THAT(replaceAll(&env_, "没有", "x", store_), HasMessage(StartsWith("校验未过：网页和草稿里都没有找到这段原文，未改。")));
}

// The target folder decides for a single file, so a draft can still be edited. The site-wide form
// is refused as a whole, since it would reach published pages too.
TEST_F(ReplaceTest, PublishForbidden) {
  state_.Constraints.NoPublish = true;
  put("网页/a.html", page("a"));
  put("草稿/a.html", page("a"));
  EXPECT_THAT(replaceText(&env_, "网页/a.html", "a", "b", "", store_),
              HasMessage("被拒（no_publish）：当前会话已设定不要发布。禁止修改网页目录下的已发布文件。可以怎么做：只改草稿目录，或等用户明确允许发布"));
  EXPECT_THAT(replaceAll(&env_, "a", "b", store_),
              HasMessage("被拒（no_publish）：当前会话已设定不要发布。replaceall 会修改网页目录下的已发布文件。可以怎么做：改用草稿目录下的 replacetext"));
  // The old text includes its tag so that it hits once; a bare t would occur in several places and
  // be refused without the all flag.
  EXPECT_TRUE(replaceText(&env_, "草稿/a.html", "<title>t", "<title>u", "", store_).ok());
}

TEST(HitLines, TenAtMost) {
  EXPECT_EQ(hitLines("a a\nb\na", "a"), "1、1、3");
  std::string many;
  for (int i = 0; i < 11; ++i) many += "a\n";
  EXPECT_EQ(hitLines(many, "a"), "1、2、3、4、5、6、7、8、9、10……");
}

}  // namespace
}  // namespace tevako::kernel::tool::files
