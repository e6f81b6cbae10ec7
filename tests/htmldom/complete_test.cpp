/*
 * Checks three functions that guard page text. CheckWrite judges a whole page before it is stored,
 * CheckFragment judges one replacement block, and SlimForRead makes a shortened copy for reading,
 * with marks where long scripts, styles and inline images were. Messages and marks are compared
 * literally, so a change of wording must be made here too.
 */
#include "htmldom/complete.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"

namespace tevako::htmldom {
namespace {

using tevako::testing::HasMessage;
using tevako::testing::IsOk;

TEST(HtmldomComplete, CheckWriteRefusesIncompletePages) {
  const std::string noBody =
      "校验未过：HTML 不完整：缺少 body，未落盘。调整：写成完整 <html><head>…</head><body>…</body></html> "
      "再提交，不要交截断残页。";
  const std::string headOnly =
      "校验未过：HTML 不完整：有 head 没有 body，未落盘。调整：补上 <body>…</body> 后再 writefile；<header> 是页眉不是 "
      "head。已有页改一句用 replacetext。";
  const std::string bodyOpen =
      "校验未过：HTML 不完整：body 没有结束标签，未落盘，避免截断残页覆盖原文件。调整：把 </body></html> 写全后再 "
      "writefile；已有页不要整页覆盖，改一句用 replacetext。";
  const std::string htmlOpen =
      "校验未过：HTML 不完整：html 没有结束标签，未落盘，避免截断残页覆盖原文件。调整：把 </html> 写全后再提交；已有页改一句用 "
      "replacetext。";
  struct Row {
    const char* name;
    std::string page;
    std::string want;  // "" passes
  };
  // A doctype or a written html or head makes the text a page, while a bare fragment or a lone
  // body element passes. Where several faults meet, the order of the checks shows: a page with a
  // head, no body and no </html> gets the head message, and one cut inside the body gets the body
  // message although html is open too.
  const std::vector<Row> rows = {
      {"whole page", "<!DOCTYPE html><HTML><head></head><Body>x</BODY></html>", ""},
      {"fragment", "<div><p>x</div>", ""},
      {"plain text", "hello", ""},
      {"head without body comes first", "<html><head><title>x</title></head>", headOnly},
      {"header is not head", "<!doctype html><header>x</header>", noBody},
      {"doctype and a div", "<!DOCTYPE html><div>x</div>", noBody},
      {"cut inside the body", "<html><head></head><body><p>x", bodyOpen},
      {"cut after the body", "<html><head></head><body>x</body>", htmlOpen},
      {"body in a comment does not count", "<html><!--<body></body>--></html>", noBody},
      {"body in a script does not count", "<html><head><script>'<body></body>'</script></head></html>", headOnly},
      {"body without html", "<body>x</body>", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // An empty want stands for success, so a row that expects a refusal must carry its full
    // message.
    if (row.want.empty()) {
      EXPECT_THAT(CheckWrite(row.page), IsOk());
    } else {
      EXPECT_THAT(CheckWrite(row.page), HasMessage(row.want));
    }
  }
}

// The parser would close this p by itself at </div>, but the check still asks for a written </p>.
TEST(HtmldomComplete, CheckFragmentNamesAnOpenElement) {
  EXPECT_THAT(CheckFragment("<div><p>x</div>"),
              HasMessage("校验未过：<p> 没有结束标签，原文件未改。调整：把 </p> 写进这一块再 replacenode；style 必须带 "
                         "</style>，script 必须带 </script>。"));
  // The case above covers the full wording, so the start is enough here.
  EXPECT_THAT(CheckFragment("<style>a{}"), HasMessage(::testing::StartsWith("校验未过：<style> 没有结束标签")));
  // These pass because void elements need no end tag, stray end tags open nothing, a self-closing
  // slash counts as closed, "<" before a space is text, and tags inside a script are only script
  // text.
  for (std::string_view ok : {"<img src=a>", "</div>", "plain text", "<br/><p>x</p></p>", "<div/>", "a < b",
                              "<script>if (a<b) x='<div>'</script>"}) {
    EXPECT_THAT(CheckFragment(ok), IsOk()) << ok;
  }
}

TEST(HtmldomComplete, SlimForReadMarksWhatItCut) {
  const std::string body(8000, 'a');
  // The limit is inclusive: a body of exactly 8000 characters is cut, and one of 7999 below is
  // kept.
  ReadingCopy exact = SlimForRead("<style>" + body + "</style><p>x</p>", 8000);
  EXPECT_TRUE(exact.changed);
  EXPECT_EQ(exact.text,
            "<html><head><style>/* 【阅读稿勿写回】样式约8000字，改这一块用 pagetree / readnode / replacenode "
            "*/</style></head><body><p>x</p></body></html>");

  const std::string page = "<script>" + std::string(7999, 'b') + "</script>";
  ReadingCopy under = SlimForRead(page, 8000);
  // An unchanged copy is the input itself, not a rendering, so no html, head or body is added
  // around it.
  EXPECT_FALSE(under.changed);
  EXPECT_EQ(under.text, page);

  // Characters, not bytes.
  ReadingCopy han = SlimForRead("<script>" + std::string("汉汉汉") + "</script>", 3);
  EXPECT_TRUE(han.changed);
  // This is the line that tells characters from bytes: the three characters take nine bytes in
  // UTF-8, so a byte count would also pass the limit of 3 but would report 9.
  EXPECT_NE(han.text.find("/* 【阅读稿勿写回】脚本约3字，"), std::string::npos);

  ReadingCopy images = SlimForRead(
      "<div style=\"a:url(data:image/png;base64,AAAA) b:url(DATA:IMAGE/gif;BASE64,BB==) c:url(data:image/x;base64,C)\">"
      "t</div>",
      8000);
  // The limit does not apply to inline images: even a payload of one character is replaced. Scheme
  // and base64 marker match in any case, and padding counts, so "BB==" gives 4.
  EXPECT_TRUE(images.changed);
  EXPECT_EQ(images.text,
            "<html><head></head><body><div style=\"a:url(【阅读稿勿写回 内联图约4字】) b:url(【阅读稿勿写回 内联图约4字】) "
            "c:url(【阅读稿勿写回 内联图约1字】)\">t</div></body></html>");

  // Not a page: comes back as a rendered document with the text escaped.
  ReadingCopy css = SlimForRead(".a > b { background: url(data:image/png;base64,QUJD) }", 8000);
  EXPECT_TRUE(css.changed);
  EXPECT_EQ(css.text,
            "<html><head></head><body>.a &gt; b { background: url(【阅读稿勿写回 内联图约4字】) }</body></html>");

  // An inline image that is not base64 before one that is: the span between
  // goes too; an empty payload stops.
  ReadingCopy span = SlimForRead("<p>data:image/svg+xml,%3Cx%3E base64,QQ== data:image/png;base64,</p>", 8000);
  // The mark replaces everything from the first "data:image" through "QQ==", yet its count of 4
  // covers just the payload "QQ==".
  EXPECT_TRUE(span.changed);
  EXPECT_EQ(span.text,
            "<html><head></head><body><p>【阅读稿勿写回 内联图约4字】 data:image/png;base64,</p></body></html>");

  ReadingCopy none = SlimForRead("<p>plain</p>", 8000);
  EXPECT_FALSE(none.changed);
  EXPECT_EQ(none.text, "<p>plain</p>");
}

}  // namespace
}  // namespace tevako::htmldom
