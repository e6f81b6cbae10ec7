/*
 * Checks the parsed page that other code addresses by element number. Parse builds a Document,
 * list gives the numbered elements in document order, and byID, nodeID and Find translate between
 * numbers and nodes. The free functions Attr, Text and OuterHTML then read from a node. The last
 * test feeds in extreme input and requires a stable rendering.
 */
#include "htmldom/document.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"

namespace tevako::htmldom {
namespace {

using ::testing::ElementsAre;
using tevako::testing::IsOk;

// EXPECT_THAT is used because ASSERT_THAT works only in functions that return void.
Document parse(std::string_view text) {
  auto d = Parse(text);
  EXPECT_THAT(d, IsOk());
  return std::move(d).value();
}

// Gives one word per numbered element, such as "n4=div#top". An empty id prints like a missing
// one.
std::vector<std::string> numbered(const Document& d) {
  std::vector<std::string> out;
  for (const Item& i : d.list()) {
    out.push_back(i.ID + "=" + i.Tag + (Attr(i.node, "id").empty() ? "" : "#" + std::string(Attr(i.node, "id"))));
  }
  return out;
}

// Elements without a number leave no gap. Of the three divs the bare one is skipped, so the div
// with an empty id is n4; ul, li and the svg's path are skipped as well.
TEST(HtmldomDocument, NumbersTheElementsThatMatterInDocumentOrder) {
  const Document d = parse(
      "<div>plain</div><div id>empty id</div><div class='Hero QUARN-x'>q</div><span data-quarn-slot>s</span>"
      "<a href='data:image/png;BASE64,AAA'>a</a><p data-image-prompt=''>p</p><section><h2>t</h2><img src=x></section>"
      "<ul><li>no</li></ul><svg><path/></svg>");
  EXPECT_THAT(numbered(d), ElementsAre("n1=html", "n2=head", "n3=body", "n4=div", "n5=div", "n6=span", "n7=a",
                                       "n8=p", "n9=section", "n10=h2", "n11=img", "n12=svg"));
  // byID, nodeID and list agree.
  ASSERT_EQ(d.byID().size(), d.list().size());
  // With the sizes already equal, matching each list entry in both directions leaves no room for
  // extra entries in byID.
  for (const Item& i : d.list()) {
    EXPECT_EQ(d.byID().at(i.ID), i.node);
    EXPECT_EQ(d.nodeID().at(i.node), i.ID);
  }
  EXPECT_EQ(Attr(d.byID().at("n4"), "id"), "");
}

TEST(HtmldomDocument, FindsByNumberElementAndId) {
  // The numbers are n1 html, n2 head, n3 body, n4 p, n5 section and n6 style; title gets none.
  const Document d = parse("<html><head><title>T</title></head><BODY><p ID=x CLASS=c>one</p><section id=s>"
                           "<style>a { color: red }</style></section></BODY></html>");
  for (std::string_view n : {"n4", "N4", "  n4 ", "\tN4\n"}) {
    const Found f = d.Find(n);
    EXPECT_TRUE(f.found) << n;
    EXPECT_EQ(f.id, "n4");
    EXPECT_EQ(f.tag, "p");
  }
  // The letter is part of the number, so bare digits find nothing. A miss leaves the node null.
  EXPECT_FALSE(d.Find("4").found);
  EXPECT_FALSE(d.Find("n99").found);
  EXPECT_EQ(d.Find("n99").node, nullptr);

  EXPECT_EQ(d.Element("BODY"), d.Find("n3").node);
  EXPECT_EQ(d.Element("table"), nullptr);
  EXPECT_EQ(Attr(d.Find("n4").node, "Class"), "c");
  // Attr, Text and OuterHTML accept a null node and give an empty result, so a failed lookup can
  // be passed on to them.
  EXPECT_EQ(Attr(nullptr, "id"), "");
  EXPECT_EQ(Text(d.Find("n6").node), "a { color: red }");
  EXPECT_EQ(Text(d.Element("head")), "T");
  EXPECT_EQ(Text(nullptr), "");
  EXPECT_EQ(findByID(d.root(), "s"), d.Find("n5").node);
  // Tag and attribute names match in any case, but id values are compared exactly.
  EXPECT_EQ(findByID(d.root(), "S"), nullptr);
  EXPECT_EQ(OuterHTML(d.Find("n4").node), "<p id=\"x\" class=\"c\">one</p>");
  EXPECT_EQ(OuterHTML(nullptr), "");

  std::vector<std::string> tags;
  // Elements also returns those without a number, such as title here.
  for (Node* e : d.Elements()) tags.emplace_back(e->data);
  EXPECT_THAT(tags, ElementsAre("html", "head", "title", "body", "p", "section", "style"));
}

// param is not in this set, although the renderer writes it without an end tag.
TEST(HtmldomDocument, VoidElementsAreThirteen) {
  for (std::string_view v : {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source",
                             "track", "wbr"}) {
    EXPECT_TRUE(isVoid(v)) << v;
  }
  EXPECT_FALSE(isVoid("param"));
  EXPECT_FALSE(isVoid("div"));
}

TEST(HtmldomDocument, AnyBytesParse) {
  std::string deep;
  for (int i = 0; i < 10000; ++i) deep += "<div>";
  deep += "x";
  const std::string hugeAttr = "<p title=\"" + std::string(4 << 20, 'a') + "\">t</p>";
  // The explicit length of 13 keeps the NUL bytes, where a plain literal would end at the first
  // one. The next input is a three-byte UTF-8 character cut after two bytes.
  const std::vector<std::string> inputs = {deep, hugeAttr, std::string("\0<p>\0a\xff\xfe</p>\0", 13), "\xe4\xbd", ""};
  for (const std::string& in : inputs) {
    auto d = Parse(in);
    ASSERT_THAT(d, IsOk());
    // The parser supplies html and head even for empty input, so the first two entries exist in
    // each case.
    EXPECT_EQ(d->list()[0].Tag, "html");
    EXPECT_EQ(d->list()[1].Tag, "head");
    const std::string html = d->HTML();
    // Rendering is stable: the rendered page renders to itself.
    auto again = Parse(html);
    ASSERT_THAT(again, IsOk());
    EXPECT_EQ(again->HTML(), html);
  }
  const Document d = parse(hugeAttr);
  EXPECT_EQ(Attr(d.Element("p"), "title").size(), 4u << 20);
}

}  // namespace
}  // namespace tevako::htmldom
