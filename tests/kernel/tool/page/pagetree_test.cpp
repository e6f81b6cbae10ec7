/*
 * Checks the text view of a page: an outline of roles first, then a directory of numbered
 * elements. sourceRole and sourceHidden decide what the outline shows, while formatTreeLine writes
 * the directory lines with the help of clipPreview and uniqColors. Both halves share the n
 * numbers, and elements without one are named by source line as L. The cases go from whole pages
 * down to the single helpers, and most compare exact text, so a change of wording or spacing shows
 * up here.
 */
#include "kernel/tool/page/pagetree.h"

#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "htmldom/document.h"
#include "kernel/tool/page/semtree.h"

namespace tevako::kernel::tool::page {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Stands between the count line and the outline in both whole-page tests, so they share one copy
// of the wording.
const std::string kHeadTail =
    "语义树在前，源码目录在后。语义树按标签推断角色，不是浏览器渲染结果。id=n 编号可 readnode / replacenode；id=L "
    "行号没有独立编号，改字用 replacetext。要源文件请改用 readhtml。不要 writefile 整页。\n";

// The first element whose id attribute is "x".
const htmldom::Node* x(const htmldom::Document& doc) { return htmldom::findByID(doc.root(), "x"); }

TEST(PageTree, OutlineThenDirectory) {
  const std::string page =
      "<!DOCTYPE html>\n"                                          // 1
      "<html lang=\"zh\">\n"                                       // 2
      "<head>\n"                                                   // 3
      "<meta charset=\"utf-8\">\n"                                 // 4
      "<title>T</title>\n"                                         // 5
      "<style>body{color:#FFF;background:#fff}</style>\n"          // 6
      "</head>\n"                                                  // 7
      "<body>\n"                                                   // 8
      "<nav class=\"top\">\n"                                      // 9
      "<a href=\"/\">首页</a>\n"                                   // 10
      "<a>无链接</a>\n"                                            // 11
      "</nav>\n"                                                   // 12
      "<div hidden><h2>藏</h2><a href=\"/h\">藏链</a></div>\n"     // 13
      "<section aria-label=\"介绍\"><h1 id=\"t\">欢迎 \"你\"</h1></section>\n"  // 14
      "<section><button>Go</button></section>\n"                   // 15
      "</body>\n"                                                  // 16
      "</html>\n";                                                 // 17
  // Nine elements get numbers: html, head, style, body, nav, h2, two sections and h1. The second
  // section has no label and so no role, which moves its button up to the top level. The button
  // line has no tag= part, since its tag and role are the same word.
  const std::string got = pageTreeText("网页/a.html", page);
  EXPECT_THAT(got, StartsWith("DOM 网页/a.html 共 359 字，9 个节点。" + kHeadTail +
                              "【语义树】\n"
                              "- navigation [id=n5, tag=nav, class=top, visible=true, lines=9-12]\n"
                              "  - link \"首页\" [id=L10, tag=a, visible=true, lines=10-10]\n"
                              "- region \"介绍\" [id=n7, tag=section, visible=true, lines=14-14]\n"
                              "  - heading \"欢迎 \\\"你\\\"\" [id=n8, tag=h1, level=1, visible=true, lines=14-14]\n"
                              "- button \"Go\" [id=L15, visible=true, lines=15-15]\n"
                              "【源码目录】style、script、图片和可改区块：\n"
                              "n1 <html> 约"));
  // The directory: every numbered element once, the hidden h2 included.
  EXPECT_THAT(got, HasSubstr("\nn2 <head> 约"));
  // #FFF and #fff count as one colour and the first spelling is kept. The size is 7 + 32 + 8 = 47
  // characters for start tag, rules and end tag.
  EXPECT_THAT(got, HasSubstr("\nn3 <style> 约47字 色#FFF 预览:body{color:#FFF;background:#fff}\n"));
  EXPECT_THAT(got, HasSubstr("\nn4 <body> 约"));
  EXPECT_THAT(got, HasSubstr("\nn5 <nav class=top> 约54字 首页 无链接\n"));
  // The hidden h2 takes n6, which is why the outline jumps from n5 to n7.
  EXPECT_THAT(got, HasSubstr("\nn6 <h2> 约10字 藏\n"));
  EXPECT_THAT(got, EndsWith("\nn9 <section> 约38字 Go"));
  // The hidden link is left out of the outline and has no number of its own. The body line must
  // not reveal it either, so body shows no text preview.
  EXPECT_THAT(got, Not(HasSubstr("藏链")));
}

TEST(PageTree, PageWithoutRolesOrNumbers) {
  // div and p get neither a role nor a number, so only the three skeleton elements are listed,
  // with sizes and no preview. The outline then holds a note instead of staying empty.
  EXPECT_EQ(pageTreeText("网页/p.html", "<html><head></head><body><div><p>x</p></div></body></html>"),
            "DOM 网页/p.html 共 58 字，3 个节点。" + kHeadTail +
                "【语义树】\n"
                "# 页面无可见语义节点\n"
                "【源码目录】style、script、图片和可改区块：\n"
                "n1 <html> 约58字\n"
                "n2 <head> 约13字\n"
                "n3 <body> 约32字");
}

TEST(PageTree, DirectoryLines) {
  // 200 × 1024 = 204800 characters, the payload size expected in the image line below.
  const std::string b64(200 * 1024, 'Q');
  const std::string page =
      "<style id=\"s\" class=\"main   theme\">a{color:#FFF}b{color:#fff}c{color:rgb(1, 2, 3)}d{color:#123456}"
      "e{color:#abc}f{color:#DEF}g{color:#a1b2c3}h{color:#999}</style>"
      "<img id=\"i\" alt=\"  一张   图 \" data-image-prompt=\"海边\" src=\"data:image/png;BASE64," + b64 + "\">"
      "<img id=\"j\" src=\"/a.png\">"
      "<section id=s2 class=x>a&amp;b<p>one<p>two</section>"
      "<script>var a = 1;\n\n  go();</script>";
  auto doc = htmldom::Parse(page);
  ASSERT_TRUE(doc.ok());
  std::map<std::string, std::string> lines;
  // Items without an id share the empty key and overwrite each other, so the last one in the list,
  // the script, is what remains there.
  for (const htmldom::Item& item : doc->list()) lines[std::string(htmldom::Attr(item.node, "id"))] = formatTreeLine(item.ID, item.Tag, item.node);

  // Colours: one per letter-case-blind value, as first written, at most six.
  EXPECT_EQ(lines["s"],
            "n3 <style id=s class=main theme> 约161字 色#FFF,rgb(1, 2, 3),#123456,#abc,#DEF,#a1b2c3 预览:a{color:#FFF}"
            "b{color:#fff}c{color:rgb(1, 2, 3)}d{color:#123456}e{color:#abc}f{color:#DEF}g{color:#a1b2c3}h{color:#999}");
  // The inline image by its payload size and head only.
  EXPECT_THAT(lines["i"], EndsWith("字 alt=一张 图 prompt=海边 Base64共204800字 开头=" + std::string(48, 'Q') + "…"));
  // Guards against the payload leaking into the line: the limit is 300 bytes against 200 KB of
  // data.
  EXPECT_LT(lines["i"].size(), 300u);
  EXPECT_THAT(lines["j"], EndsWith("字 src=/a.png"));
  // The size counts the rendered element: quoted attributes, closed p.
  EXPECT_EQ(lines["s2"], "n7 <section id=s2 class=x> 约64字 a&bonetwo");
  EXPECT_THAT(lines[""], EndsWith("<script> 约36字 预览:var a = 1; go();"));
}

TEST(PageTree, Helpers) {
  EXPECT_EQ(clipPreview("  a \n\t b\u3000c  ", 10), "a b c");
  // The limit counts characters, and the ellipsis comes on top of it.
  EXPECT_EQ(clipPreview("甲乙丙丁", 3), "甲乙丙…");
  // #12 has too few digits and #abcdef1234 too many, and neither is cut down to a shorter colour.
  EXPECT_EQ(uniqColors("#fff #FFF rgba(0,0,0,.5) #12 #abcdef1234", 5), "#fff,rgba(0,0,0,.5)");
  EXPECT_EQ(uniqColors("#aaa #bbb #ccc", 2), "#aaa,#bbb");
  EXPECT_EQ(uniqColors("none", 6), "");
}

TEST(SourceRole, ByRoleAttributeThenByTag) {
  struct Row {
    std::string html;
    const char* role;  // "" for no role
    int level;
    std::string name;
  };
  // The name comes from aria-label before the element's own text, and an image with a blank alt
  // falls back to its prompt. The landmarks, such as nav and header, take no name from their text,
  // which would be the whole block. A link needs href and a section needs a label to have a role.
  // A heading keeps its level even when the role attribute overrides its role.
  const Row rows[] = {
      {"<a id=x href=\" /p \">链接\n 文字</a>", "link", 0, "链接 文字"},
      {"<a id=x>无</a>", "", 0, ""},
      {"<h3 id=x aria-label=\" 标签 \">正文</h3>", "heading", 3, "标签"},
      {"<h2 id=x role=\" presentation \">x</h2>", "presentation", 2, "x"},
      {"<div id=x role=tab>项</div>", "tab", 0, "项"},
      {"<img id=x alt=\" \" data-image-prompt=\" 日落 \">", "image", 0, "日落"},
      {"<img id=x>", "image", 0, ""},
      {"<input id=x type=\" Submit \" value=\"发送\">", "button", 0, "发送"},
      {"<input id=x type=hidden>", "", 0, ""},
      {"<input id=x type=checkbox aria-label=同意>", "checkbox", 0, "同意"},
      {"<input id=x type=radio>", "radio", 0, ""},
      {"<input id=x placeholder=搜索>", "textbox", 0, "搜索"},
      {"<textarea id=x>留言</textarea>", "textbox", 0, "留言"},
      {"<section id=x>a</section>", "", 0, ""},
      {"<section id=x aria-label=介绍>a</section>", "region", 0, "介绍"},
      {"<nav id=x>菜单</nav>", "navigation", 0, ""},
      {"<header id=x>h</header>", "banner", 0, ""},
      {"<footer id=x aria-label=底>f</footer>", "contentinfo", 0, "底"},
      {"<aside id=x>s</aside>", "complementary", 0, ""},
      {"<main id=x>m</main>", "main", 0, ""},
      {"<article id=x>m</article>", "article", 0, ""},
      {"<form id=x>m</form>", "form", 0, ""},
      {"<select id=x><option>甲</option></select>", "combobox", 0, "甲"},
      {"<button id=x>  点 我 <style>s{}</style></button>", "button", 0, "点 我 s{}"},
      {"<button id=x>" + std::string(100, 'z') + "</button>", "button", 0, std::string(80, 'z')},
      {"<p id=x role=button>p</p>", "button", 0, "p"},
      {"<title id=x>t</title>", "", 0, ""},
      {"<div id=x>d</div>", "", 0, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.html);
    auto doc = htmldom::Parse(r.html);
    ASSERT_TRUE(doc.ok());
    const sourceRoleInfo got = sourceRole(x(*doc));
    // An element without a role must also return an empty role string, so callers can test either
    // one.
    EXPECT_EQ(got.found, *r.role != '\0');
    EXPECT_EQ(got.role, r.role);
    EXPECT_EQ(got.level, r.level);
    EXPECT_EQ(got.name, r.name);
  }
  auto doc = htmldom::Parse("<body id=x role=main>");
  ASSERT_TRUE(doc.ok());
  EXPECT_FALSE(sourceRole(x(*doc)).found) << "the skeleton has no role, whatever it says";
}

TEST(SourceHidden, AttributeOrAriaHidden) {
  // hidden counts by its presence, so even the value no hides the element. aria-hidden counts by
  // its value, trimmed and without regard to letter case.
  const std::pair<const char*, bool> rows[] = {
      {"<div id=x hidden>", true},
      {"<div id=x hidden=\"\">", true},
      {"<div id=x HIDDEN=no>", true},
      {"<div id=x aria-hidden=\" TRUE \">", true},
      {"<div id=x aria-hidden=false>", false},
      {"<div id=x>", false},
  };
  for (const auto& [html, hidden] : rows) {
    SCOPED_TRACE(html);
    auto doc = htmldom::Parse(html);
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(sourceHidden(x(*doc)), hidden);
  }
}

TEST(SourceSemanticTree, CutsNamesAndClassesAndMarksUnlinedNodes) {
  // The p has no role, so its link stands at the top level. The main element is hidden and takes
  // its link to /b out with it.
  const std::string text = "<p><a href=/a class=\"" + std::string(50, 'c') + "\">" + std::string(70, 'n') +
                           "</a></p><main aria-hidden=true><a href=/b>b</a></main>";
  auto doc = htmldom::Parse(text);
  ASSERT_TRUE(doc.ok());
  // The name is cut at 60 characters and the class at 40, each with an ellipsis. sourceRole alone
  // allows names of up to 80, so this cut belongs to the outline.
  EXPECT_EQ(sourceSemanticTree(&*doc, text), "- link \"" + std::string(60, 'n') + "…\" [id=L1, tag=a, class=" +
                                                 std::string(40, 'c') + "…, visible=true, lines=1-1]\n");
  // Without the source the nodes have no lines and no id.
  EXPECT_EQ(sourceSemanticTree(&*doc, ""), "- link \"" + std::string(60, 'n') + "…\" [id=?, tag=a, class=" +
                                               std::string(40, 'c') + "…, visible=true]\n");
  // A null document gives the same note as a page without roles, even though the source text is
  // there.
  EXPECT_EQ(sourceSemanticTree(nullptr, text), "# 页面无可见语义节点\n");
}

}  // namespace
}  // namespace tevako::kernel::tool::page
