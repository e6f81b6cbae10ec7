/*
 * Checks how markup is reduced to a title and readable lines, and how a page URL is matched to a
 * site by host. Tags turn into line breaks, entities are decoded, and runs of blanks then fold to
 * one space. The cases are tables of inputs with exact expected values.
 */
#include "kernel/tool/page/page_text.h"

#include <string>

#include <gtest/gtest.h>

namespace tevako::kernel::tool::page {
namespace {

TEST(PageText, TitleAndVisibleLines) {
  // The title also opens the text as its own line. A script's body is dropped whole, so the p
  // inside its string yields nothing, and an entity outside the decoded set, such as &euro;, stays
  // as written.
  struct Row {
    const char* name;
    std::string markup;
    std::string title;
    std::string text;
  } rows[] = {
      {"scripts and styles go",
       "<html><head><title> 价格 &amp; 套餐 </title><style>p{color:red}</style></head>"
       "<body><script>var x = '<p>不算</p>';</script><h1>标题</h1>\n<p>  一\t\t 二  </p></body></html>",
       "价格 & 套餐", "价格 & 套餐\n标题\n一 二"},
      {"no-break spaces fold", "<p>a&nbsp;&nbsp;b\u00a0\u00a0c</p>", "", "a b c"},
      {"entities decode in order", "<p>&amp;lt;x&amp;gt; &euro; &quot;q&quot;</p>", "", "<x> &euro; \"q\""},
      {"title tags stripped", "<TITLE id=t><b>粗</b>体</TITLE>", "粗\n体", "粗\n体"},
      {"only a script", "<html><body><script>document.title='x'</script></body></html>", "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const PageText got = pageText(r.markup);
    EXPECT_EQ(got.title, r.title);
    EXPECT_EQ(got.text, r.text);
  }
}

TEST(PageText, StripTagsBreaksAtEveryTag) {
  EXPECT_EQ(stripTags("<p>a</p>b<br/>c"), "\na\nb\nc");
  // Each entity runs over the whole text after the one before it.
  EXPECT_EQ(stripTags("&amp;amp;"), "&amp;");
  // &amp; is decoded first, which leaves &lt; for a later pass to turn into the sign itself.
  EXPECT_EQ(stripTags("&amp;lt;"), "<");
}

TEST(PageText, SameSiteOriginComparesHostsOnly) {
  // Scheme, port, path, letter case and blanks around the origin make no difference. An empty
  // origin or a url that doesn't parse is no match.
  struct Row {
    const char* origin;
    const char* url;
    bool same;
  } rows[] = {
      {"https://shop.example.com/", "http://SHOP.example.com:8080/a", true},
      {" https://shop.example.com ", "https://shop.example.com/p?x=1", true},
      {"https://shop.example.com", "http://127.0.0.1:4000/file?rel=a.html", false},
      {"", "https://shop.example.com", false},
      {"https://shop.example.com", "not a url", false},
      {"https://shop.example.com", "https://other.example.com", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.origin) + " ~ " + r.url);
    EXPECT_EQ(sameSiteOrigin(r.origin, r.url), r.same);
  }
}

}  // namespace
}  // namespace tevako::kernel::tool::page
