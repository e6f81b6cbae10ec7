/*
 * Tests three ways of looking at a page's element tree: a full listing with source lines, one
 * block picked by its number, and a search by tag, selector or visible text. The listing and the
 * block reader work on page text passed in, while the search reads files through a store opened on
 * a temporary site. The numbers shown in search hits are the ones the block reader takes, and both
 * replies name the editing tool to use next.
 */
#include "kernel/tool/page/dom.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tevako::kernel::tool::page {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// Follows the element count in the heading line, so each test supplies the count itself.
const std::string kDomHead =
    " 个元素。行号是源文件起始标签所在行。L? 是解析器补上的骨架。style/script 正文用 readlines 按行号读，整页用 "
    "readhtml 分片读。\n";

TEST(ReadDOM, ParserSuppliedElementsAndTheLinesAfterThem) {
  const std::string page = "<style>p{}</style>\n<table class=\"t  w\">\n<tr><td id=c>x <b>y</b> z</td></tr>\n</table>";
  // The nine elements are html, head, style, body, table, tbody, tr, td and b. Four of them are
  // not in the source and get "L?", yet the lines of the elements after them stay right. The cell
  // shows only its own text, "x" and "z" with the blanks between them joined, because the b child
  // has its own row. The double blank in the class value is kept.
  EXPECT_EQ(fullDOMText("网页/t.html", page), "完整 DOM 网页/t.html 共 9" + kDomHead +
                                                  "L? <html>\n"
                                                  "  L? <head>\n"
                                                  "    L1 <style> 共3字\n"
                                                  "  L? <body>\n"
                                                  "    L2-L4 <table class=t  w>\n"
                                                  "      L? <tbody>\n"
                                                  "        L3 <tr>\n"
                                                  "          L3 <td id=c> x z\n"
                                                  "            L3 <b> y");
}

TEST(ReadDOM, IndentationStopsAtFortyLevels) {
  std::string page;
  for (int i = 0; i < 50; ++i) page += "<div>";
  page += "deep";
  const std::string got = fullDOMText("网页/d.html", page);
  // html 0, body 1, the divs 2 to 51.
  EXPECT_THAT(got, HasSubstr("\n" + std::string(78, ' ') + "L1 <div>\n" + std::string(80, ' ') + "L1 <div>\n"));
  // Each level adds two blanks up to level 40, which makes 80. The div at level 39 still gets 78,
  // while the innermost at level 51 gets 80 like the others past the limit.
  EXPECT_THAT(got, EndsWith("\n" + std::string(80, ' ') + "L1 <div>\n" + std::string(80, ' ') + "L1 <div> deep"));
}

const std::string kNodePage =
    "<!DOCTYPE html>\n<html>\n<head>\n<title>t</title>\n</head>\n<body>\n<section id='s'>a &amp; b</section>\n"
    "</body>\n</html>\n";

TEST(ReadNode, RenderedOuterHTMLByNumber) {
  // The number is trimmed and read without regard to case. The block is rendered from the parsed
  // tree, so the single quotes of the source come back as double quotes. The 35 characters are 16
  // for the start tag, 9 for the text with its entity still escaped, and 10 for the end tag.
  EXPECT_EQ(*readPageNode("网页/a.html", kNodePage, " N4 "),
            "节点 n4 <section> 网页/a.html 共 35 字。写回用 replacenode，删除用 deletenode，只动这一块\n"
            "<section id=\"s\">a &amp; b</section>");
  auto body = readPageNode("网页/a.html", kNodePage, "n3");
  ASSERT_THAT(body, IsOk());
  // The body is 52 characters long because HTML5 parsing moves the line breaks after the closing
  // body and html tags into it: 13 for its tags, 35 for the section, one break before it and three
  // after.
  EXPECT_THAT(*body, StartsWith("节点 n3 <body> 网页/a.html 共 52 字。写回用 replacenode，删除用 deletenode，只动这一块。"
                                "这是整页骨架，禁止 replacenode / deletenode 这一号。请改用内部 style/script/img/section "
                                "的编号\n<body>\n<section"));
  // The message repeats the number as it was typed, not in lower case.
  EXPECT_THAT(readPageNode("网页/a.html", kNodePage, "N9"), HasMessage("没有节点 N9。先 pagetree 网页/a.html 看编号"));
}

// Fixture for searches, which read pages from a store instead of taking their text.
class FindNode : public tevako::testing::TempDirTest {
 protected:
  void SetUp() override {
    // Opening can fail, and ASSERT needs a function that returns nothing, so this is done in SetUp
    // and not in a constructor.
    auto opened = localfs::OpenDir((tmp_.path() / "site").string());
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    store_ = std::move(*opened);
  }
  // Runs before the members and the temporary directory are destroyed, so the store is closed
  // while its directory still exists.
  void TearDown() override { (void)store_.Close(); }
  void put(const std::string& rel, const std::string& data) { tmp_.write("site/" + rel, data); }

  localfs::Store store_;
};

const std::string kFound =
    "。取块用 readnode（有编号的），写回 replacenode，删除 deletenode；内部节点用祖先编号或 replacetext。不要 writefile "
    "整页。\n";
const std::string kNone = "没有符合条件的节点。换更短的原文、标签名、#id、.class 再找；或先 pagetree 看编号。";

TEST_F(FindNode, HitsOfOnePage) {
  put("网页/a.html",
      "<body><section id=\"s\" class=\"hero\"><a href=\"/x\">去</a></section><p>去 <a href=/y>也去</a></p></body>");
  put("网页/a.css", "a{color:red}");
  // Links have no number of their own, so each hit names its nearest numbered ancestor: the
  // section n4 for the first, and the body n3 for the second, because the paragraph has no number
  // either.
  EXPECT_EQ(*findPageNodes(" A ", "网页/a.html", store_),
            "找到 2 处 <a> 节点列表" + kFound +
                "1. 网页/a.html n4 <a> 内部节点，整块用祖先 n4 的 readnode/replacenode；只改这一小段用 replacetext 去\n"
                "2. 网页/a.html n3 <a> 内部节点，整块用祖先 n3 的 readnode/replacenode；只改这一小段用 replacetext 也去");
  // The section has a number, so the hit shows it directly with its attributes and needs no advice
  // about an ancestor.
  EXPECT_EQ(*findPageNodes("#s", "网页/a.html", store_), "找到 1 处" + kFound + "1. 网页/a.html n4 <section id=s class=hero> 去");
  // The stylesheet does contain the letter "a", but a file that is not HTML simply gives no hits,
  // not an error.
  EXPECT_EQ(*findPageNodes("a", "网页/a.css", store_), kNone);
  EXPECT_EQ(*findPageNodes("不在页里", "网页/a.html", store_), kNone);
}

TEST_F(FindNode, Refusals) {
  put("网页/a.html", "<p>x</p>");
  EXPECT_THAT(findPageNodes("  ", "网页/a.html", store_),
              HasMessage("查找条件不能为空。可写可见文字，或标签名（div、a、img 返回该页全部列表）、#id、.class、[attr]、"
                         "[src*=logo]、section.hero img"));
  const std::string whole =
      "必须指定 path 只查一个文件。禁止留空扫全站。全站同一句用 replaceall；要改多个文件请交回修改计划 setworklist，每页一行。";
  // A star or an empty path would mean the whole site, which is refused before any file is read.
  EXPECT_THAT(findPageNodes("p", " * ", store_), HasMessage(whole));
  EXPECT_THAT(findPageNodes("p", "", store_), HasMessage(whole));
  EXPECT_THAT(findPageNodes("p", "网页/none.html", store_), HasMessage("找不到文件 网页/none.html，无法查找"));
  auto outside = findPageNodes("p", "../x.html", store_);
  ASSERT_FALSE(outside.ok());
  // A path that leaves the site has to fail for its own reason and not be reported as a missing
  // file.
  EXPECT_THAT(outside.error().message(), ::testing::Not(HasSubstr("找不到文件")));
}

}  // namespace
}  // namespace tevako::kernel::tool::page
