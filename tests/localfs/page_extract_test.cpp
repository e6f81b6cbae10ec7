/*
 * Checks what ExtractPageMeta reads out of a page's HTML: title, skeleton, colours, fonts, CSS
 * variables, quotation ids, links and images, each returned as one joined text. The table tests
 * run rows through it and compare a single field exactly. The colour conversion and the list
 * joining are also called directly. No site or store is involved, and the tests share no state.
 */
#include "localfs/page_extract.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text.h"
#include "localfs/internal/page_style.h"

namespace tevako::localfs {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

struct Case {
  const char* name;
  const char* html;
  const char* want;
};

// Equal colours count together whatever their spelling: in the last row #333 brings 333333 to
// three uses and #222 brings 222222 to two, ahead of the single 111111. For hsl(120, 100%, 25%)
// the green channel is 0.5 * 255 = 127.5, rounded up to 128, hex 80.
TEST(LocalfsPageExtract, Colors) {
  const Case cases[] = {
      {"white and black never count", "#FFF #ffffff rgb(255,255,255) hsl(0, 0%, 100%) #000 rgb(0,0,0)", ""},
      {"short and long hex are one colour", "#abc #AABBCC", "#aabbcc"},
      {"rgba keeps its first three channels", "rgba(10, 20, 30, 0.5)", "#0a141e"},
      {"a channel past 255 drops the match", "rgb(300, 0, 0)", ""},
      {"hsl rounds halves up", "hsl(120, 100%, 25%)", "#008000"},
      {"a number that is no decimal counts as zero", "hsl(1.2.3, 100%, 50%)", "#ff0000"},
      {"a character reference looks like a colour", "a&#160;b", "#116600"},
      {"so does a fragment link", "<a href=\"#add\">x</a>", "#aadddd"},
      {"not inside a longer word", "#abcdefg #abcd", ""},
      {"most frequent first", "#111111 #222222 color:#222 #333333 #333333 #333", "#333333, #222222, #111111"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExtractPageMeta(c.html).Colors, c.want);
  }
  // Six colours used equally: five of them, in an order nobody relies on.
  std::string six = "#111111 #222222 #333333 #444444 #555555 #666666";
  std::string colors = ExtractPageMeta(six).Colors;
  EXPECT_EQ(std::count(colors.begin(), colors.end(), '#'), 5);
  for (const std::string& c : internal::splitList(colors)) EXPECT_NE(six.find(c), std::string::npos);
}

TEST(LocalfsPageExtract, HueWrapsAroundTheCircle) {
  // A hue of -120 is one turn short of 240, pure blue. The C++ remainder keeps the sign, so a
  // negative hue needs that turn added.
  internal::RGB blue = internal::hslToRGB(-120, 100, 50);
  EXPECT_EQ(blue.r, 0);
  EXPECT_EQ(blue.g, 0);
  EXPECT_EQ(blue.b, 255);
  internal::RGB clamped = internal::hslToRGB(480, 250, 50);  // 120°, full saturation
  EXPECT_EQ(clamped.g, 255);
  EXPECT_EQ(clamped.r, 0);
}

TEST(LocalfsPageExtract, FontsVariablesAndQuotations) {
  PageExtract e = ExtractPageMeta(R"(<style>
    :root { --Brand-Color: #123456; }
    body { font-family: Arial, "Microsoft YaHei", sans-serif; color: var(--brand-color); }
    h1 { font-family: 'Noto Serif', inherit; }
  </style>
  <div data-quarn-quotation-uuid="q2"></div><div data-quarn-quotation-uuid='q1"></div>
  <div data-quarn-quotation-uuid=" "></div>)");
  EXPECT_EQ(e.Fonts, "Arial, Microsoft YaHei, Noto Serif");
  EXPECT_EQ(e.CSSVars, "--brand-color");
  // The ids are sorted, as q2 stands first in the markup. Mismatched quotes round q1 are accepted,
  // and the blank id is dropped.
  EXPECT_EQ(e.QuotationUUIDs, "q1, q2");

  // A declaration without its semicolon runs on into the markup after it.
  PageExtract runOn = ExtractPageMeta(R"(<p style="font-family: Georgia">x</p>)");
  EXPECT_THAT(runOn.Fonts, StartsWith("Georgia\">x</p>"));
}

// Text is trimmed before it is judged, so a title of blanks counts as absent and the h1 takes
// over.
TEST(LocalfsPageExtract, TitleComesFromTheFirstTitleOutsideTheChrome) {
  const Case cases[] = {
      {"the head's title wins over a later h1", "<title> 关于我们 </title><h1>标题</h1>", "关于我们"},
      {"an h1 in a header never titles the page", "<header><h1>站点</h1></header><h1>正文</h1>", "正文"},
      {"a blank title leaves the h1", "<title>  </title><h1>正文</h1>", "正文"},
      {"inline markup inside the h1", "<h1><span>名称</span> 后缀</h1>", "名称 后缀"},
      {"none at all", "<p>x</p>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExtractPageMeta(c.html).Title, c.want);
  }
}

// An element is named by a keyword found anywhere in its class or id, ignoring case: `selectable`
// yields cta through its letters c-t-a. Equal neighbours merge, so features, Features and
// features-2 make features(3). Where id=about is followed by a second id, the later value decides
// and no block is named.
TEST(LocalfsPageExtract, Skeleton) {
  const Case cases[] = {
      {"runs are counted",
       R"(<div class="features"></div><div class="Features"></div><section id="features-2"></section><div class="contact"></div>)",
       "features(3) > contact"},
      {"first keyword in list order, by substring", R"(<div class="hero-banner"></div><p class="selectable"></p>)",
       "hero > cta"},
      {"quotation slots before everything", R"(<div class="quarn-quotation-slot hero"></div>)", "quotation-slot"},
      {"a plain section", "<section><div></div></section>", "section"},
      {"a class or id written twice counts by its last value",
       R"(<div class="x" CLASS='hero'></div><div id=about id="a&amp;b"></div><div class=faq data-class="x"></div>)",
       "hero > faq"},
      {"the chrome is passed over", R"(<header class="hero"></header><nav><section></section></nav><footer class="cta"></footer>)",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExtractPageMeta(c.html).Skeleton, c.want);
  }
  std::string many;
  // The classes alternate so that no run merges: 20 pairs at 17 bytes, less the last separator,
  // make 337 bytes. The limit of 120 includes the dots.
  for (int i = 0; i < 40; ++i) many += i % 2 ? "<div class=hero></div>" : "<div class=pricing></div>";
  std::string skeleton = ExtractPageMeta(many).Skeleton;
  EXPECT_EQ(skeleton.size(), 120u);
  EXPECT_THAT(skeleton, EndsWith("..."));
}

TEST(LocalfsPageExtract, LinksAndImages) {
  PageExtract e = ExtractPageMeta(R"html(
    <nav><a href="nav.html">n</a></nav><header><a href="head.html">h</a></header>
    <a href=" b.html ">b</a><a href="a.html">a</a><a href="a.html">again</a>
    <a href="#top">t</a><a href="MAILTO:x">m</a><a href="javascript:void(0)">j</a><a>none</a>
    <img src="img/x.png"><img src="img/Placeholder.png"><video src="v.mp4"></video>
    <picture><source src="s.webp"></picture><img src="data:image/png;base64,AAAA">
    <footer><img src="foot.png"></footer>)html");
  EXPECT_EQ(e.Links, "a.html, b.html");
  // Sources of img, video and source elements share one sorted list. Embedded data, the footer's
  // image and names containing "placeholder" in any case are left out.
  EXPECT_EQ(e.Images, "img/x.png, s.webp, v.mp4");
}

// Twelve links of 30 or 31 bytes plus separators come to 384 bytes, over the limit of 240. In the
// small example below, "ab, 页页" has 10 bytes against 8; the dots leave room for five, which would
// end one byte into a character, so the cut moves back to four.
TEST(LocalfsPageExtract, ListsAreCutAtTheirByteLimitOnAWholeCharacter) {
  std::string html;
  for (int i = 0; i < 12; ++i) html += "<a href=\"页面页面页面页面" + std::to_string(i) + ".html\">x</a>";
  std::string links = ExtractPageMeta(html).Links;
  EXPECT_LE(links.size(), 240u);
  EXPECT_THAT(links, EndsWith("..."));
  EXPECT_TRUE(core::text::validUtf8(links));
  // The cut falls on a character boundary: 237 bytes would split "页".
  EXPECT_EQ(internal::joinSorted({"ab", "页页"}, 5, 8), "ab, ...");
  // The count limit applies after sorting, and entries dropped by it leave no dots.
  EXPECT_EQ(internal::joinSorted({"c", "b", "a"}, 2, 100), "a, b");
}

TEST(LocalfsPageExtract, EmptyAndHostileInputGiveEmptyTexts) {
  PageExtract e = ExtractPageMeta("");
  EXPECT_EQ(e.Title + e.Skeleton + e.Colors + e.Fonts + e.Links + e.Images, "");
  const char raw[] = "<a href=\"\xff\xfe\">\0<title>\xe4\xbd";
  // The length is passed because the literal holds a NUL byte: built from the pointer alone, the
  // string would end before the title, whose text breaks off two bytes into a three-byte
  // character.
  PageExtract odd = ExtractPageMeta(std::string(raw, sizeof raw - 1));
  // The tree's texts are decoded: invalid bytes come back replaced.
  EXPECT_TRUE(core::text::validUtf8(odd.Links));
  EXPECT_TRUE(core::text::validUtf8(odd.Title));
}

}  // namespace
}  // namespace tevako::localfs
