/*
 * Checks edits that change one numbered element in the page's source text. ReplaceInSource and
 * DeleteInSource look the number up in the parsed page and, where the element owns its bytes, swap
 * just those bytes and set spliced. Otherwise they edit the tree and return the whole page
 * rendered anew. start and end are byte offsets of the new piece within the returned text. Fixed
 * pages cover the messages and edge cases, and random pages then check that bytes outside the
 * range are kept.
 */
#include "htmldom/splice.h"

#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "htmldom/document.h"
#include "htmldom/tokenizer.h"
#include "support/matchers.h"

namespace tevako::htmldom {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// The refusals below all end with this hint, so it is kept in one place and appended to each
// expected message.
const std::string kHint =
    "1) pagetree 或 findnode 看树；2) 只选 style、script、img 或某个 section/header 的编号（不要选 "
    "html/head/body）；3) 改一块用 readnode 再 replacenode（html 只写这一块标签）；4) 删一块用 deletenode，不要把 "
    "html 交空。改一句文案仍用 replacetext。禁止 writefile 覆盖大页。";

// The numbers used below are n1 html, n2 head, n3 style, n4 body, n5 section, n6 img and n7 span;
// the paragraphs have none. Line ends are CRLF and one attribute is in single quotes, so any
// rendering of the page would show as a difference.
const std::string kPage =
    "<!doctype html>\r\n<html><head>\r\n<style>\r\n.a { color: #333 }\r\n</style>\r\n</head>\r\n<body>\r\n"
    "<section id=\"s1\"><p>旧的 &amp; 文字</p></section>\r\n"
    "  <img src='a.png'>\r\n"
    "<p>行内 <span id=x>甲</span> 乙</p>\r\n"
    "</body>\r\n</html>\r\n";

TEST(HtmldomSplice, ReplaceKeepsEveryOtherByte) {
  // The length is in bytes and guards the hint against an unnoticed change.
  ASSERT_EQ(std::string(kHint).size(), 328u);
  // The number may carry spaces and a capital letter, as in Document's Find.
  auto r = ReplaceInSource(kPage, " N5 ", "<section id=\"s1\"><p>新</p></section>");
  ASSERT_THAT(r, IsOk());
  EXPECT_TRUE(r->spliced);
  EXPECT_EQ(r->text,
            "<!doctype html>\r\n<html><head>\r\n<style>\r\n.a { color: #333 }\r\n</style>\r\n</head>\r\n<body>\r\n"
            "<section id=\"s1\"><p>新</p></section>\r\n"
            "  <img src='a.png'>\r\n"
            "<p>行内 <span id=x>甲</span> 乙</p>\r\n"
            "</body>\r\n</html>\r\n");
  // The lines before the section take 17, 14, 9, 20, 10, 9 and 8 bytes with their CRLFs, which
  // makes 87. The end follows from the new fragment's length, not from that of the old section.
  EXPECT_EQ(r->start, 87u);
  EXPECT_EQ(r->end, 87u + std::string("<section id=\"s1\"><p>新</p></section>").size());
}

// The missing </style> is added after a plain line feed. The CRLF that follows it is the page's
// own, since it lies outside the replaced element.
TEST(HtmldomSplice, AnUnclosedStyleIsClosedOnItsOwnLine) {
  auto r = ReplaceInSource(kPage, "n3", "<style>.b { color: red }");
  ASSERT_THAT(r, IsOk());
  EXPECT_TRUE(r->spliced);
  EXPECT_THAT(r->text, StartsWith("<!doctype html>\r\n<html><head>\r\n<style>.b { color: red }\n</style>\r\n</head>"));
  // The reported range includes the end tag that was added.
  EXPECT_EQ(r->text.substr(r->start, r->end - r->start), "<style>.b { color: red }\n</style>");
}

TEST(HtmldomSplice, RefusalsLeaveTheTextAlone) {
  struct Row {
    const char* name;
    std::string number, fragment, want;
  };
  // Used where the fragment leaves a construct open that would take the rest of the page as its
  // content.
  const std::string swallow =
      "校验未过：这一块 HTML 没有正确闭合，解析后会把后面的内容吞掉。原文件未改。调整：换 style 必须带 </style>，换 "
      "script 必须带 </script>。请重新 readnode，改完后连结束标签一起交回。" + kHint;
  // The message repeats the number as the caller typed it, so N99 keeps its capital. An open
  // textarea is refused, whereas an open style is repaired in the test above.
  const std::vector<Row> rows = {
      {"unknown number quoted as written", "N99", "<p>x</p>",
       "校验未过：没有节点 N99。原文件未改。调整：请先 pagetree 看当前编号，再 readnode 取要改的那一块，html "
       "参数只交这一块。" + kHint},
      {"skeleton", "n4", "<p>x</p>",
       "校验未过：节点 n4 是整页骨架 <body>，不能 replacenode。原文件未改。调整：" + kHint},
      {"unclosed textarea", "n5", "<textarea>x", swallow},
      {"unclosed comment", "n5", "<!-- x", swallow},
      {"blank fragment", "n5", " \r\n\t", "校验未过：html 参数解析后没有元素。原文件未改。调整：" + kHint},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_THAT(ReplaceInSource(kPage, row.number, row.fragment), HasMessage(row.want));
  }
  // Deletion has its own wording: it names deletenode, and for an unknown number it does not
  // mention the html argument.
  EXPECT_THAT(DeleteInSource(kPage, "n2"),
              HasMessage("校验未过：节点 n2 是整页骨架 <head>，不能 deletenode。原文件未改。调整：" + kHint));
  EXPECT_THAT(DeleteInSource(kPage, "n9"),
              HasMessage("校验未过：没有节点 n9。原文件未改。调整：请先 pagetree 或 findnode 看当前编号，再 deletenode。" +
                         kHint));
}

TEST(HtmldomSplice, PlainTextReplacesTheElement) {
  auto r = ReplaceInSource(kPage, "n7", "丙");
  ASSERT_THAT(r, IsOk());
  EXPECT_TRUE(r->spliced);
  // A fragment need not contain an element. The spaces on both sides belong to the paragraph and
  // stay.
  EXPECT_THAT(r->text, HasSubstr("<p>行内 丙 乙</p>\r\n"));
}

TEST(HtmldomSplice, DeleteTakesAnElementsOwnLinesAlong) {
  // The two spaces before the img and the CRLF after it go as well, so no blank line is left.
  auto own = DeleteInSource(kPage, "n6");  // the img, alone on its line
  ASSERT_THAT(own, IsOk());
  EXPECT_TRUE(own->spliced);
  EXPECT_THAT(own->text, HasSubstr("</section>\r\n<p>行内"));
  // Nothing was inserted, so the range is empty and marks the place where the following text now
  // begins.
  EXPECT_EQ(own->start, own->end);
  EXPECT_EQ(own->text.substr(own->start, 9), "<p>行内");

  auto inLine = DeleteInSource(kPage, "n7");  // the span, inside a line
  ASSERT_THAT(inLine, IsOk());
  EXPECT_TRUE(inLine->spliced);
  // With other text on the line, the element's own bytes alone are cut, and the spaces from both
  // sides end up next to each other.
  EXPECT_THAT(inLine->text, HasSubstr("<p>行内  乙</p>\r\n"));
  EXPECT_EQ(inLine->text.size(), kPage.size() - std::string("<span id=x>甲</span>").size());
}

TEST(HtmldomSplice, FallsBackToTheRenderedPage) {
  // A paragraph closed by the next one has no end tag of its own.
  auto implicit = ReplaceInSource("<p id=a>one<p id=b>two</p>", "n4", "<p id=a>uno</p>");
  // n4 is the first paragraph, because the html, head and body that the parser adds take n1 to n3.
  ASSERT_THAT(implicit, IsOk());
  EXPECT_FALSE(implicit->spliced);
  // The fallback rewrites the page from its first byte, so the range starts at 0 and the quotes
  // and missing tags of the source are normalised.
  EXPECT_EQ(implicit->start, 0u);
  EXPECT_EQ(implicit->text, "<html><head></head><body><p id=\"a\">uno</p><p id=\"b\">two</p></body></html>");

  // The div is fostered out of the table but written inside it: cutting the
  // table's bytes would lose it.
  auto fostered = DeleteInSource("<body><table id=t><tr><td>a</td></tr><div>x</div></table></body>", "n4");
  ASSERT_THAT(fostered, IsOk());
  EXPECT_FALSE(fostered->spliced);
  // The div survives because the edit was made in the tree, where it stands beside the table and
  // not inside it.
  EXPECT_EQ(fostered->text, "<html><head></head><body><div>x</div></body></html>");

  // A row of an implied table body owns its tags: it splices.
  auto row = ReplaceInSource("<table>\n<tr id=r><td>1</td></tr>\n</table>", "n4", "<tr id=r><td>2</td></tr>");
  ASSERT_THAT(row, IsOk());
  EXPECT_TRUE(row->spliced);
  // The line breaks around the row stay, and no tbody is written into the source.
  EXPECT_EQ(row->text, "<table>\n<tr id=r><td>2</td></tr>\n</table>");
}

// Pages of many kinds built from random parts: implied tags, tables,
// entities, comments, scripts and styles, CJK text, CRLF, malformed markup.
std::string randomPage(std::mt19937& rng) {
  // Each "{}" is replaced by the part's position in the page. This is plain text replacement, not
  // a format string, so the doubled braces stay doubled.
  static const std::vector<std::string> parts = {
      "<section id=\"s{}\" class=\"quarn-block\">\n<h2>标题 {}</h2>\n<p>正文 &amp; &nbsp;&copy; 中文内容</p>\n</section>\n",
      "<div id=d{}><p>one<p>two</div>\n",
      "<table id=t{}><tr><td>1<td>2</tr>\r\n<tr><td id=c{}>3</td></tr></table>\r\n",
      "<!-- comment {} <p id=no> -->\n",
      "<script id=j{}>if (a < b && c > d) {{ x = '</div>'; }}</script>\n",
      "<style id=y{}>.a{} > .b {{ color: #fff }}</style>\r\n",
      "<img src=\"data:image/png;base64,iVBORw0KGgo{}=\" alt='图'>\n",
      "<ul><li id=l{}>甲<li>乙</ul>\n",
      "<p id=p{}>未闭合 <b>粗<i>斜</b>体</i>\n",
      "<span id=sp{} title=\"a\"b>坏引号</span>\n",
      "<textarea id=ta{}>\n<b>not a tag</b></textarea>\n",
      "<svg id=g{} viewBox=\"0 0 1 1\"><circle r=\"1\"/><path d=\"M0\"/></svg>\n",
      "\xe4\xbd\xa0\xff\xfe 坏字节 {}\n",
      "<header id=h{}><nav><a href=\"/x?a=1&b=2\">链接</a></nav></header>\r\n",
      "<p id=e{}/>空<br/>\n",
      "<select id=se{}><option>1<option>2</select>\n",
  };
  // About half of the pages start with a written skeleton; for the others the parser has to supply
  // it.
  std::string page = rng() % 2 ? "<!DOCTYPE html>\n<html lang=\"zh\">\n<head><meta charset=utf-8><title>页</title></head>\n<body>\n" : "";
  const int n = 3 + rng() % 10;
  // The index goes into the ids, so a part that is picked twice does not repeat an id.
  for (int i = 0; i < n; ++i) {
    std::string part = parts[rng() % parts.size()];
    // The number put in contains no "{}", so the search runs out and the loop ends.
    for (size_t at = part.find("{}"); at != std::string::npos; at = part.find("{}", at)) part.replace(at, 2, std::to_string(i));
    page += part;
  }
  if (rng() % 3) page += "</body>\n</html>\n";
  return page;
}

// After a splice, the bytes outside [start, end) are the old ones.
void checkSplice(const std::string& page, const SourceEdit& e, std::string_view inserted) {
  ASSERT_LE(e.start, e.end);
  ASSERT_LE(e.end, e.text.size());
  // The end offset refers to the new text. The bytes after it were not touched, so their count
  // also locates the same tail in the old page, measured from its end.
  const size_t tail = e.text.size() - e.end;
  // The kept head and tail must fit into the old page without overlapping. This also keeps the
  // subtraction below from wrapping around.
  ASSERT_LE(e.start + tail, page.size());
  EXPECT_EQ(e.text.substr(0, e.start), page.substr(0, e.start));
  EXPECT_EQ(e.text.substr(e.end), page.substr(page.size() - tail));
  EXPECT_EQ(e.text.substr(e.start, e.end - e.start), inserted);
}

TEST(HtmldomSplice, SplicesKeepEveryByteOutsideTheirRange) {
  // The fixed seed gives the same pages on each run, so a failure can be repeated.
  std::mt19937 rng(20240611);
  int spliced = 0, rendered = 0;
  for (int round = 0; round < 60; ++round) {
    const std::string page = randomPage(rng);
    SCOPED_TRACE(page);
    // The tokenizer gives the same bytes back.
    std::string joined;
    Tokenizer tok(page);
    for (Token t = tok.next(); t.kind != TokenKind::kEnd; t = tok.next()) joined += t.raw;
    // Offsets into the source are useful only if the tokens cover the page without a gap or an
    // overlap, broken bytes included.
    ASSERT_EQ(joined, page);

    auto doc = Parse(page);
    ASSERT_THAT(doc, IsOk());
    for (const Item& item : doc->list()) {
      // The three skeleton elements are refused by both functions, as tested above.
      if (item.Tag == "html" || item.Tag == "head" || item.Tag == "body") continue;
      // For a void element such as img this gives a tag, some text and a stray end tag, which must
      // be accepted too.
      const std::string fragment = "<" + item.Tag + " id=\"新\">替换</" + item.Tag + ">";
      auto r = ReplaceInSource(page, item.ID, fragment);
      ASSERT_THAT(r, IsOk()) << item.ID;
      if (r->spliced) {
        ++spliced;
        checkSplice(page, *r, fragment);
      } else {
        ++rendered;
        // Replace changes its document, so the comparison uses a fresh parse and leaves doc intact
        // for the loop.
        auto again = Parse(page);
        ASSERT_THAT(again->Replace(item.ID, fragment), IsOk());
        EXPECT_EQ(r->text, again->HTML());
      }
      // This starts again from the original page, so the number still refers to the same element.
      auto d = DeleteInSource(page, item.ID);
      ASSERT_THAT(d, IsOk()) << item.ID;
      if (d->spliced) {
        ++spliced;
        checkSplice(page, *d, "");
      } else {
        ++rendered;
      }
    }
  }
  // Most edits of these pages keep the source.
  EXPECT_GT(spliced, 3 * rendered);
}

}  // namespace
}  // namespace tevako::htmldom
