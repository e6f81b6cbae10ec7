#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "htmldom/document.h"
#include "support/matchers.h"

namespace tevako::htmldom {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using tevako::testing::IsOk;

const char kPage[] = R"(<html><head><style>.hero { color: #fff; background: url(x.png) }</style></head><body>
<header id="top" class="Site-Header  main"><nav><a href="/a">首页</a><a href="/b" class="">关于</a></nav></header>
<section class="hero" id="abcde"><h1>欢迎光临</h1><p>我们的 <span>产品 很好</span></p>
<img src="a.png" alt="" data-x="Blue Sky"><script>var fff = "#fff";</script></section>
<section class="news"><div><p>第一条新闻</p></div></section>
</body></html>)";

// "ID/Owner/Inner tag #htmlid .class |text|" per hit.
std::vector<std::string> query(const Document& d, std::string_view q) {
  std::vector<std::string> out;
  for (const Hit& h : d.Query(q)) {
    EXPECT_EQ(h.ID, h.Owner);
    out.push_back(h.ID + (h.Inner ? "^ " : " ") + h.Tag + (h.HTMLID.empty() ? "" : " #" + h.HTMLID) +
                  (h.Class.empty() ? "" : " ." + h.Class) + " |" + h.Text + "|");
  }
  return out;
}

TEST(HtmldomFind, QueryShapesAndHits) {
  auto parsed = Parse(kPage);
  ASSERT_THAT(parsed, IsOk());
  const Document& d = *parsed;
  struct Row {
    const char* q;
    std::vector<std::string> want;
  };
  const std::vector<Row> rows = {
      // A colour is text: found in the style and the script, the deepest only.
      {"#fff", {"n3 style |.hero { color: #fff; background: url(x.png) }|", "n10 script |var fff = \"#fff\";|"}},
      // Five hex digits: an id selector.
      {"#abcde", {"n7 section #abcde .hero |欢迎光临我们的 产品 很好|"}},
      {"section.hero img", {"n9 img |<img src=\"a.png\" alt=\"\" data-x=\"Blue Sky\">|"}},
      {"p", {"n7^ p |我们的 产品 很好|", "n11^ p |第一条新闻|"}},
      {"P", {"n7^ p |我们的 产品 很好|", "n11^ p |第一条新闻|"}},
      {"body", {"n4 body |首页关于 欢迎光临我们的 产品 很好 第一条新闻|"}},
      // Any single ASCII word is a tag name, never text.
      {"table", {}},
      {"site-header", {}},
      // Text inside a span inside a numbered section.
      {"产品 很好", {"n7^ span |产品 很好|"}},
      {"产品  很好", {}},
      {" 关于 ", {"n6^ a |关于|"}},
      // Attribute values ignore case, visible text does not.
      {"blue sky", {"n9 img |<img src=\"a.png\" alt=\"\" data-x=\"Blue Sky\">|"}},
      {"Blue sky", {"n9 img |<img src=\"a.png\" alt=\"\" data-x=\"Blue Sky\">|"}},
      {"[href]", {"n6^ a |首页|", "n6^ a |关于|"}},
      // An empty equals value is a presence test; an empty value fails it.
      {"[class=]", {"n5 header #top .Site-Header main |首页关于|", "n7 section #abcde .hero |欢迎光临我们的 产品 很好|",
                    "n11 section .news |第一条新闻|"}},
      {"a[class*=]", {"n6^ a |首页|", "n6^ a |关于|"}},
      {"[data-x*='SKY']", {"n9 img |<img src=\"a.png\" alt=\"\" data-x=\"Blue Sky\">|"}},
      {"[data-x=sky]", {}},
      {"header.site-header nav", {"n6 nav |首页关于|"}},
      // Only the first three steps count.
      {"html body section.news div p", {"n11 section .news |第一条新闻|"}},
      // An id and a class apart: text.
      {"#top .x", {}},
      {"[", {}},
      {"   ", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.q);
    EXPECT_THAT(query(d, row.q), ElementsAreArray(row.want));
  }
}

TEST(HtmldomFind, TagQueryShape) {
  EXPECT_TRUE(TagQuery(" Section "));
  EXPECT_TRUE(TagQuery("my-el:x"));
  EXPECT_FALSE(TagQuery("section.hero"));
  EXPECT_FALSE(TagQuery("div p"));
  EXPECT_FALSE(TagQuery("#fff"));
  EXPECT_FALSE(TagQuery("1a"));
  EXPECT_FALSE(TagQuery(""));
}

TEST(HtmldomFind, TextSearchKeepsTheFirstTwentyDeepestHits) {
  std::string page = "<body>";
  for (int i = 0; i < 25; ++i) page += "<p id=p" + std::to_string(i) + ">共同 " + std::to_string(i) + "</p>";
  auto d = Parse(page);
  ASSERT_THAT(d, IsOk());
  const std::vector<Hit> hits = d->Query("共同");
  ASSERT_EQ(hits.size(), 20u);
  EXPECT_EQ(hits.front().HTMLID, "p0");
  EXPECT_EQ(hits.back().HTMLID, "p19");
  // Selectors have no limit.
  EXPECT_EQ(d->Query("p").size(), 25u);
}

TEST(HtmldomFind, CutsLongTextAndClassesByCharacters) {
  const std::string longText(100, 'x');
  const std::string cls = "一二三四五六七八九十" + std::string(60, 'c');
  auto d = Parse("<div id=d class=\"" + cls + "\">" + std::string(40, ' ') + "甲" + longText + "</div>");
  ASSERT_THAT(d, IsOk());
  const std::vector<Hit> hits = d->Query("#d");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].Text, "甲" + std::string(79, 'x') + "…");
  EXPECT_EQ(hits[0].Class, "一二三四五六七八九十" + std::string(50, 'c') + "…");

  // Every kind of white space folds, and nothing else does.
  auto w = Parse("<div id=w>\n甲\u3000\u00a0\t\u2028乙\u2014丙 </div>");
  ASSERT_THAT(w, IsOk());
  ASSERT_EQ(w->Query("#w").size(), 1u);
  EXPECT_EQ(w->Query("#w")[0].Text, "甲 乙\u2014丙");
}

TEST(HtmldomFind, SelectorsUseAtMostThreeSteps) {
  auto d = Parse("<div class=a><div class=b><div class=c><p id=x>t</p></div></div></div><p id=y>u</p>");
  ASSERT_THAT(d, IsOk());
  // The fourth step ("p") is ignored: every ".c" under ".a .b" matches.
  EXPECT_THAT(query(*d, ".a .b .c p"), ElementsAre("n3^ div .c |t|"));
}

}  // namespace
}  // namespace tevako::htmldom
