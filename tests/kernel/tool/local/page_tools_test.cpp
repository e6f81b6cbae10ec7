/*
 * Checks the tools that read and search pages by node or by line, and what they leave in env_ for
 * later calls. Tools that load a page store its path, and readnode also stores the node, so an
 * edit without arguments can act on them. The tests also separate the tools that use up the read
 * budget from those that do not, and the searches that count as verifying from the refusals that
 * do not. The expected node numbers, line numbers and totals all derive from the one sample page,
 * so a change to it affects many assertions.
 */
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/policy/reject.h"
#include "local_fixture.h"

namespace tevako::kernel::tool::local {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

const std::string kPage =
    "<!DOCTYPE html>\n<html>\n<head>\n<title>t</title>\n</head>\n<body>\n<section id=\"s\"><p>你好</p></section>\n"
    "<footer>尾</footer>\n</body>\n</html>\n";

// Three identical pages let a test tell by the path alone which one a tool acted on. The two other
// files hold the search word too, so a refusal or miss there is due to the file type.
class LocalPageTools : public LocalFixture {
 protected:
  LocalPageTools() {
    put("网页/a.html", kPage);
    put("网页/b.html", kPage);
    put("网页/c.html", kPage);
    put("文档/n.md", "一\n二 你好\n");
    put("物料/p.png", "你好");
  }
};

TEST_F(LocalPageTools, ReadsRememberThePageAndTheNode) {
  auto tree = call("pagetree", {{"path", "网页--a.html"}});
  ASSERT_THAT(tree, IsOk());
  EXPECT_THAT(*tree, StartsWith("DOM 网页/a.html 共 "));
  // The footer is node n5 and the section n4; the later calls rely on these numbers.
  EXPECT_THAT(*tree, HasSubstr("\n- contentinfo [id=n5, tag=footer, visible=true, lines=8-8]\n"));
  EXPECT_EQ(env_.LastPagePath, "网页/a.html");
  EXPECT_EQ(env_.LastNodeID, "");

  // The id may be given in upper case. The reply shows it as n4, but it is remembered as typed,
  // which is why the deletion below reports N4.
  auto node = call("readnode", {{"path", "网页/b.html"}, {"id", "N4"}});
  ASSERT_THAT(node, IsOk());
  EXPECT_THAT(*node, StartsWith("节点 n4 <section> 网页/b.html 共 "));
  EXPECT_EQ(env_.LastPagePath, "网页/b.html");
  EXPECT_EQ(env_.LastNodeID, "N4");

  // A node edit without path and id acts on what was read last.
  auto deleted = call("deletenode", {});
  ASSERT_THAT(deleted, IsOk());
  EXPECT_THAT(*deleted, StartsWith("已删除 网页/b.html 节点 N4，"));
  EXPECT_THAT(tmp_.read("site/网页/b.html"), ::testing::Not(HasSubstr("你好")));

  // A number the page lacks is refused after the page loaded.
  EXPECT_THAT(call("readnode", {{"path", "网页/c.html"}, {"id", "n99"}}),
              HasMessage("没有节点 n99。先 pagetree 网页/c.html 看编号"));
  // The path is stored once the page has loaded, even though the node was then refused; the
  // unknown n99 is remembered as well, as checked below.
  EXPECT_EQ(env_.LastPagePath, "网页/c.html");
  // Nothing is remembered of a page that did not load.
  EXPECT_THAT(call("pagetree", {{"path", "网页/none.html"}}), HasMessage(StartsWith("读不到 网页/none.html：")));
  EXPECT_THAT(call("readnode", {{"path", "文档/n.md"}, {"id", "n1"}}),
              HasMessage("DOM 工具只用于 html 文件：文档/n.md"));
  EXPECT_EQ(env_.LastPagePath, "网页/c.html");
  EXPECT_EQ(env_.LastNodeID, "n99");
  // The deletion touched only b.html; the identical first page is unchanged.
  EXPECT_EQ(tmp_.read("site/网页/a.html"), kPage);
}

TEST_F(LocalPageTools, ReadDOMAndReadHTML) {
  auto dom = call("readdom", {{"path", "网页/a.html"}});
  ASSERT_THAT(dom, IsOk());
  EXPECT_THAT(*dom, StartsWith("完整 DOM 网页/a.html 共 7 个元素。"));
  EXPECT_THAT(*dom, HasSubstr("\n    L7 <section id=s>\n      L7 <p> 你好\n    L8 <footer> 尾"));
  EXPECT_EQ(*call("readhtml", {{"path", "网页/a.html"}, {"start", "7"}, {"count", "1"}}),
            "网页/a.html 共 11 行。本次第 7–7 行\n7|<section id=\"s\"><p>你好</p></section>\n本片已完整。下一片 readhtml，start=8");
  EXPECT_THAT(call("readhtml", {{"path", "网页/a.html"}, {"count", "0"}}), HasMessage("行号必须是从 1 开始的整数"));
  EXPECT_THAT(call("readhtml", {{"path", "文档/n.md"}}), HasMessage("DOM 工具只用于 html 文件：文档/n.md"));
  // The name has to end in an html extension; containing ".html" is not enough.
  EXPECT_THAT(call("readdom", {{"path", "网页/a.html.bak"}}), HasMessage("DOM 工具只用于 html 文件：网页/a.html.bak"));
}

// Pages a and b use up the limit of 2. Page c is then searched freely, but each of the four
// reading tools is refused for it.
TEST_F(LocalPageTools, ReadBudget) {
  env_.ReadLimit = 2;
  EXPECT_THAT(call("pagetree", {{"path", "网页/a.html"}}), IsOk());
  EXPECT_THAT(call("readdom", {{"path", "网页/b.html"}}), IsOk());
  // Rereads are free; findline and findnode never count.
  EXPECT_THAT(call("readhtml", {{"path", "网页/a.html"}}), IsOk());
  EXPECT_THAT(call("readnode", {{"path", "网页/b.html"}, {"id", "n1"}}), IsOk());
  EXPECT_THAT(call("findline", {{"q", "你好"}, {"path", "网页/c.html"}}), IsOk());
  EXPECT_THAT(call("findnode", {{"q", "你好"}, {"path", "网页/c.html"}}), IsOk());
  EXPECT_EQ(env_.Reads, 2);
  // Sets a known node that differs from the n4 requested below, so a refused readnode that still
  // stored its id would be noticed.
  env_.LastNodeID = "n1";
  for (const char* tool : {"pagetree", "readdom", "readhtml"}) {
    SCOPED_TRACE(tool);
    auto refused = call(tool, {{"path", "网页/c.html"}});
    EXPECT_THAT(refused, HasMessage(HasSubstr("本次最多读取 2 个不同文件")));
    EXPECT_EQ(policy::RuleOf(refused.error()), "read_limit");
  }
  auto refused = call("readnode", {{"path", "网页/c.html"}, {"id", "n4"}});
  EXPECT_EQ(policy::RuleOf(refused.error()), "read_limit");
  // The refusal leaves the last page and node as they were (findnode set
  // the page above).
  EXPECT_EQ(env_.LastPagePath, "网页/c.html");
  EXPECT_EQ(env_.LastNodeID, "n1");
  EXPECT_EQ(env_.Reads, 2);
}

// One hit, one miss and one search in a non-html file give three verifying hits. The three refused
// calls at the end add none, so the count stays at 3.
TEST_F(LocalPageTools, FindNodeCountsAsVerifying) {
  arm();
  auto found = call("findnode", {{"q", "你好"}, {"path", "网页--b.html"}});
  ASSERT_THAT(found, IsOk());
  EXPECT_THAT(*found, StartsWith("找到 1 处。"));
  // The paragraph has no number of its own, so the hit is reported under its nearest numbered
  // ancestor, the section n4.
  EXPECT_THAT(*found, HasSubstr("\n1. 网页/b.html n4 <p> 内部节点，整块用祖先 n4 "));
  EXPECT_EQ(env_.LastPagePath, "网页/b.html");
  EXPECT_EQ(env_.WorkProof.VerifyHits, 1);

  // No hit is still an answer, but names no page to go on with.
  EXPECT_THAT(call("findnode", {{"q", "不在"}, {"path", "网页/a.html"}}), IsOk());
  EXPECT_THAT(call("findnode", {{"q", "p"}, {"path", "文档/n.md"}}), IsOk());
  EXPECT_EQ(env_.LastPagePath, "网页/b.html");
  EXPECT_EQ(env_.WorkProof.VerifyHits, 3);

  EXPECT_THAT(call("findnode", {{"q", "p"}, {"path", "*"}}), HasMessage(StartsWith("必须指定 path 只查一个文件。")));
  EXPECT_THAT(call("findnode", {{"q", "p"}, {"path", "网页/none.html"}}), HasMessage("找不到文件 网页/none.html，无法查找"));
  EXPECT_THAT(call("findnode", {{"q", " "}, {"path", "网页/a.html"}}), HasMessage(HasSubstr("findnode 缺少 q")));
  EXPECT_EQ(env_.WorkProof.VerifyHits, 3);
}

TEST_F(LocalPageTools, FindLine) {
  // Columns count characters from 1: 二 is column 1, the blank column 2, so the match starts at
  // column 3.
  EXPECT_EQ(*call("findline", {{"q", "你好"}, {"path", "文档--n.md"}}),
            "找到 1 处。片段不是整行。看上下文用 readlines，start=行号；超长行再加 col=列号。\n行 2 列 3: 二 你好");
  // A search text may span a line break; the reply then gives only the place where it starts.
  EXPECT_EQ(*call("findline", {{"q", "一\n二"}, {"path", "文档/n.md"}}),
            "找到 1 处，跨行。起始行 1 列 1。用 readlines 从这一行往下读。");
  EXPECT_EQ(*call("findline", {{"q", "不在"}, {"path", "网页/a.html"}}), "没有找到。");
  EXPECT_THAT(call("findline", {{"q", "你好"}, {"path", "物料/p.png"}}), HasMessage("按行工具只用于文本文件：物料/p.png"));
  EXPECT_THAT(call("findline", {{"q", "你好"}, {"path", "文档/none.md"}}), HasMessage(StartsWith("读不到 文档/none.md：")));
  EXPECT_EQ(env_.Reads, 0);
  // Unlike findnode, findline remembers no page, even after searching an html file.
  EXPECT_EQ(env_.LastPagePath, "");
}

}  // namespace
}  // namespace tevako::kernel::tool::local
