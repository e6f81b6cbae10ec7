/*
 * Checks replacing and deleting one element of a page by its node number. The normal path splices
 * the new source into the old text and leaves the rest byte for byte; a page whose source cannot
 * be cut that way is written out again from its parsed form. Either way the numbers handed out
 * earlier lose their meaning, and the reply says so. The later tests pin the refusals, the publish
 * ban and the shared write budget, each time with the page unchanged on disk.
 */
#include "kernel/tool/files/node_edit.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text.h"
#include "kernel/tool/files/files_fixture.h"
#include "kernel/tool/files/write_guard.h"
#include "support/matchers.h"

namespace tevako::kernel::tool::files {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using tevako::testing::HasMessage;

// html n1, head n2, body n3, the section n4, the footer n5.
const std::string kPage =
    "<!DOCTYPE html>\n<html>\n<head>\n<title>t</title>\n</head>\n<body>\n<section>\n<p>旧</p>\n</section>\n"
    "<footer>脚</footer>\n</body>\n</html>\n";

class NodeEditTest : public FilesTest {
 protected:
  // The base must run first: it opens the store and wires the Env that the tests pass to the
  // tools.
  void SetUp() override {
    FilesTest::SetUp();
    put("草稿/a.html", kPage);
  }
};

TEST_F(NodeEditTest, ReplaceSplicesAndVoidsTheIds) {
  env_.LastNodeID = "n4";
  const std::string html = "<section>\n<p>新</p>\n</section>";
  auto r = replaceNode(&env_, "草稿/a.html", "n4", html, store_);
  ASSERT_TRUE(r.ok()) << r.error().message();
  const std::string after =
      "<!DOCTYPE html>\n<html>\n<head>\n<title>t</title>\n</head>\n<body>\n<section>\n<p>新</p>\n</section>\n"
      "<footer>脚</footer>\n</body>\n</html>\n";
  EXPECT_EQ(get("草稿/a.html"), after);
  EXPECT_EQ(*r, "已替换 草稿/a.html 节点 n4，整页 " + std::to_string(core::text::count(after)) +
                    " 字。之前的节点编号已作废，继续按编号改请先 pagetree / findnode。只改了这一块，其它原文不变。改动处：\n"
                    "6|<body>\n7|<section>\n8|<p>新</p>\n9|</section>\n10|<footer>脚</footer>");
  EXPECT_EQ(env_.LastNodeID, "");
  EXPECT_EQ(env_.WriteCalls, 1);
  EXPECT_EQ(env_.WroteHTML, "草稿/a.html");
  EXPECT_THAT(env_.pendingPaths, ElementsAre("草稿/a.html"));
}

TEST_F(NodeEditTest, APageThatCannotBeSplicedIsWrittenWhole) {
  // The first paragraph has no end tag of its own.
  put("草稿/r.html", "<p id=a>one<p id=b>two</p>");
  // The parser adds html, head and body as n1 to n3, which makes the first paragraph n4. It ends
  // where the second begins, so there is no end tag to cut at. The rewritten page gains the
  // missing skeleton and quotes around the ids.
  auto r = replaceNode(&env_, "草稿/r.html", "n4", "<p id=a>uno</p>", store_);
  ASSERT_TRUE(r.ok()) << r.error().message();
  const std::string after = "<html><head></head><body><p id=\"a\">uno</p><p id=\"b\">two</p></body></html>";
  EXPECT_EQ(get("草稿/r.html"), after);
  EXPECT_EQ(*r, "已替换 草稿/r.html 节点 n4，整页 " + std::to_string(after.size()) +
                    " 字。之前的节点编号已作废，继续按编号改请先 pagetree / findnode。这一页源码无法只改这一块，已按 HTML5 "
                    "规范整页重新输出：引号、实体、换行都可能变了，之前读到的行号和原文不能再用于 replacetext，继续改请先 "
                    "findline / pagetree 重新定位");
}

TEST_F(NodeEditTest, DeleteRemovesTheLines) {
  auto r = deleteNode(&env_, "草稿/a.html", "n5", store_);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_THAT(*r, StartsWith("已删除 草稿/a.html 节点 n5，整页 "));
  EXPECT_EQ(get("草稿/a.html").find("footer"), std::string::npos);
}

TEST_F(NodeEditTest, RefusalsWriteNothing) {
  // A slimmed fragment counts toward the budget but marks nothing.
  EXPECT_THAT(replaceNode(&env_, "草稿/a.html", "n4", "<section>正文略</section>", store_),
              HasMessage(StartsWith("校验未过：html 参数是历史瘦身说明（正文略），不是节点原文。原文件未改。调整：禁止复制上一轮 replacenode 的参数。")));
  EXPECT_EQ(env_.WriteCalls, 1);
  EXPECT_THAT(env_.WriteFailPaths, IsEmpty());
  // This file does not exist either, so the answer shows that the extension is checked before
  // anything is read.
  EXPECT_EQ(msg(replaceNode(&env_, "草稿/a.css", "n4", "<p>x</p>", store_)), "DOM 工具只用于 html 文件：草稿/a.css");
  EXPECT_THAT(replaceNode(&env_, "草稿/none.html", "n4", "<p>x</p>", store_), HasMessage(StartsWith("读不到 草稿/none.html：")));
  // The page model refuses the skeleton and unknown ids.
  EXPECT_FALSE(deleteNode(&env_, "草稿/a.html", "n3", store_).ok());
  EXPECT_FALSE(replaceNode(&env_, "草稿/a.html", "n99", "<p>x</p>", store_).ok());
  EXPECT_EQ(get("草稿/a.html"), kPage);
}

// The publish ban answers before the budget is touched, so the count stays 0. A deletion is also
// refused once the budget is used up, with the message worded for writefile.
TEST_F(NodeEditTest, PublishGateAndBudget) {
  state_.Constraints.NoPublish = true;
  put("网页/a.html", kPage);
  EXPECT_THAT(deleteNode(&env_, "网页/a.html", "n5", store_), HasMessage(StartsWith("被拒（no_publish）：")));
  EXPECT_EQ(env_.WriteCalls, 0);
  env_.WriteCalls = kWriteBudget;
  EXPECT_THAT(deleteNode(&env_, "草稿/a.html", "n5", store_), HasMessage(HasSubstr("本轮 writefile 已满 30 次")));
  EXPECT_EQ(get("草稿/a.html"), kPage);
}

}  // namespace
}  // namespace tevako::kernel::tool::files
