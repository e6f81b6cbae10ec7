/*
 * Checks SourceTree, a parse result that remembers where each node was written. Nodes are
 * addressed by ids in document order, with id 0 for the document itself, and next walks them while
 * raw turns a span or a node back into source text. Names and values are the parsed forms, whereas
 * spans point at the bytes as typed, so the tests often compare both for one node.
 */
#include "htmldom/source_tree.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"

namespace tevako::htmldom {
namespace {

using ::testing::ElementsAre;
using tevako::testing::IsOk;

SourceTree parse(std::string_view source) {
  auto d = SourceTree::parse(source);
  EXPECT_THAT(d, IsOk());
  return std::move(d).value();
}

// The first element named `name` in document order.
SourceId find(const SourceTree& d, std::string_view name, SourceId from = 0) {
  // The search begins after `from`, so the default of 0 starts with the first node under the
  // document.
  for (SourceId id = d.next(from); id != kNoSource; id = d.next(id)) {
    if (d[id].isElement() && d[id].name == name) return id;
  }
  // Id 0 is a valid node, so a caller that goes on after this failure still indexes within the
  // tree.
  ADD_FAILURE() << "no element " << name;
  return 0;
}

// Element names and texts in walk order, one word each: "body", "#a & b".
std::vector<std::string> walk(const SourceTree& d) {
  std::vector<std::string> out;
  for (SourceId id = d.next(0); id != kNoSource; id = d.next(id)) {
    const SourceNode& n = d[id];
    // Whatever is not an element is printed by its text, so a comment would look like a text node
    // here.
    out.push_back(n.isElement() ? std::string(n.name) : "#" + std::string(n.text));
  }
  return out;
}

TEST(HtmldomDocument, BuildsTheTreeABrowserBuilds) {
  SourceTree d = parse("<title>T</title><p>one<p>two");
  EXPECT_THAT(walk(d), ElementsAre("html", "head", "title", "#T", "body", "p", "#one", "p", "#two"));
  // Ids follow document order, and the links agree with the walk.
  for (SourceId id = 1; id < d.size(); ++id) {
    const SourceNode& n = d[id];
    // A parent's id is lower than its child's, so one pass over rising ids meets each parent
    // before its children.
    ASSERT_NE(n.parent, kNoSource);
    EXPECT_LT(n.parent, id);
    if (n.prevSibling != kNoSource) {
      EXPECT_EQ(d[n.prevSibling].nextSibling, id);
    }
  }
  const SourceId body = find(d, "body");
  std::vector<std::string> kids;
  for (SourceId c : d.children(body)) kids.emplace_back(d[c].name);
  EXPECT_THAT(kids, ElementsAre("p", "p"));
  // Skipping the children steps over title and its text; the plain call would have gone to title.
  EXPECT_EQ(d.next(find(d, "head"), /*skipChildren=*/true), body);
  // The highest id is the last node of the walk, and kNoSource marks the end.
  EXPECT_EQ(d.next(d.size() - 1), kNoSource);
}

TEST(HtmldomDocument, KnowsWhereEveryNodeCameFrom) {
  // The source mixes written and implied tags, odd attribute spelling, a comment and SVG, so that
  // each kind of span can be checked against it.
  const std::string src =
      R"(<!DOCTYPE html><div id=x CLASS='a b' hidden><p>a &amp; b</div><table><tr><td>1</table><!-- c --><svg><foreignObject/></svg>)";
  SourceTree d = parse(src);
  ASSERT_TRUE(d.doctype().has_value());
  EXPECT_EQ(d.doctype()->name, "html");

  const SourceId div = find(d, "div");
  EXPECT_EQ(d.raw(d[div].startTag), R"(<div id=x CLASS='a b' hidden>)");
  EXPECT_EQ(d.raw(d[div].endTag), "</div>");
  EXPECT_EQ(d.raw(div), R"(<div id=x CLASS='a b' hidden><p>a &amp; b</div>)");

  // Attributes in source order, names lower case, values decoded, with
  // where each was written.
  const auto attrs = d.attributes(div);
  ASSERT_EQ(attrs.size(), 3u);
  EXPECT_EQ(attrs[1].name, "class");
  EXPECT_EQ(attrs[1].value, "a b");
  // The attribute's span covers name and value as typed, and the value's span includes the quotes.
  EXPECT_EQ(d.raw(attrs[1].span), "CLASS='a b'");
  EXPECT_EQ(d.raw(attrs[1].valueSpan), "'a b'");
  EXPECT_EQ(d.raw(attrs[2].span), "hidden");
  // An attribute written without a value has an empty value span, which sets it apart from one
  // with quotes.
  EXPECT_TRUE(attrs[2].valueSpan.empty());
  SourceTree refs = parse(R"(<b a = &amp;x c="&lt;" e>)");
  const auto ra = refs.attributes(find(refs, "b"));
  ASSERT_EQ(ra.size(), 3u);
  // White space around the equals sign belongs to the attribute's span. The span keeps "&amp;x" as
  // typed, while the value is decoded to "&x".
  EXPECT_EQ(refs.raw(ra[0].span), "a = &amp;x");
  EXPECT_EQ(ra[0].value, "&x");
  EXPECT_EQ(refs.raw(ra[1].valueSpan), R"("&lt;")");
  EXPECT_EQ(refs.raw(ra[2].span), "e");
  EXPECT_EQ(d.attributeValue(div, "Class"), "a b");
  EXPECT_EQ(d.attribute(div, "style"), nullptr);

  // The </div> that closed the paragraph is the div's end tag, not the p's.
  const SourceId p = find(d, "p");
  // An empty end tag means none was written for this element, and its range then stops where its
  // content stops, before </div>.
  EXPECT_TRUE(d[p].endTag.empty());
  EXPECT_EQ(d.raw(p), "<p>a &amp; b");
  EXPECT_EQ(d[d[p].firstChild].text, "a & b");
  EXPECT_EQ(d.raw(d[p].firstChild), "a &amp; b");

  // An element the parser added has no start tag and spans its children.
  const SourceId tbody = find(d, "tbody");
  EXPECT_TRUE(d[tbody].implied);
  EXPECT_TRUE(d[tbody].startTag.empty());
  // The range runs from the start of <tr> to the end of the "1", because neither the cell nor the
  // row has an end tag.
  EXPECT_EQ(d.raw(tbody), "<tr><td>1");
  EXPECT_EQ(d.raw(find(d, "table")), "<table><tr><td>1</table>");

  SourceId comment = kNoSource;
  // The find helper looks at elements only, so the comment is searched for by kind.
  for (SourceId id = 0; id < d.size(); ++id) {
    if (d[id].kind == SourceKind::kComment) comment = id;
  }
  ASSERT_NE(comment, kNoSource);
  EXPECT_EQ(d[comment].text, " c ");
  EXPECT_EQ(d.raw(comment), "<!-- c -->");

  const SourceId fo = find(d, "foreignObject");
  // SVG names keep their mixed case, and is() matches HTML elements only, which is why the
  // lower-case name fails.
  EXPECT_EQ(d[fo].ns, Namespace::kSVG);
  EXPECT_FALSE(d[fo].is("foreignobject"));  // not an HTML element
  // The document node spans the whole source, doctype included.
  EXPECT_EQ(d.raw(d[0].span), src);
}

TEST(HtmldomDocument, KeepsTheFirstOfTwoAttributesOfOneName) {
  SourceTree d = parse(R"(<a href="one" HREF="two">x</a>)");
  const SourceId a = find(d, "a");
  // HREF and href are the same name once lowered, so the second is dropped from the tree.
  ASSERT_EQ(d.attributes(a).size(), 1u);
  EXPECT_EQ(d.attributeValue(a, "href"), "one");
}

// Here the last writing wins, unlike in the tree, which keeps the first. For the link,
// attributeValue would give "one" but lastWrittenValue gives "two & three". The title row makes
// sure that "href=" inside a quoted value is not taken for an attribute.
TEST(HtmldomDocument, ReadsTheLastValueATagWrites) {
  SourceTree d = parse(
      R"(<a href="one" title="href=x" HREF = 'two &amp; three'>x</a><b class=a>y</b><i id=1 id=2 /id=3>z</i>)");
  // One buffer serves all the calls, so each result is compared before the next call can reuse it.
  std::string scratch;
  const struct {
    const char* element;
    const char* attribute;
    std::string_view want;
  } rows[] = {
      {"a", "href", "two & three"},   // repeated: the last, decoded
      {"a", "title", "href=x"},       // written once
      {"a", "hreF", "two & three"},   // names in any case
      {"b", "class", "a"},
      {"b", "id", ""},                // not written
      {"i", "id", "3"},               // "/" only separates
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.element) + " " + row.attribute);
    EXPECT_EQ(d.lastWrittenValue(find(d, row.element), row.attribute, scratch), row.want);
  }
  // An element the parser made has no tag of its own: the tree's value.
  EXPECT_EQ(d.lastWrittenValue(find(d, "body"), "id", scratch), "");
}

TEST(HtmldomDocument, TextsStayValidWhenTheDocumentMoves) {
  SourceTree d = parse("<My-Widget data-x=1>hi</My-Widget>");
  // Names, values and texts must not point into storage that the move leaves behind; everything
  // below is read through the new object.
  SourceTree moved = std::move(d);
  const SourceId w = find(moved, "my-widget");
  EXPECT_EQ(moved.raw(moved[w].endTag), "</My-Widget>");
  EXPECT_EQ(moved.attributeValue(w, "data-x"), "1");
  EXPECT_EQ(moved[moved[w].firstChild].text, "hi");
}

TEST(HtmldomDocument, SurvivesDeepNestingAndOddBytes) {
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<div>";
  SourceTree d = parse(deep);
  // The 5000 divs come on top of the document, html, head and body nodes.
  EXPECT_GT(d.size(), 5000u);
  // The length of 7 keeps the NUL byte. The final lone "<" starts no tag, yet the document's span
  // must still cover it.
  SourceTree odd = parse(std::string("<p>\0\xff\xfe<", 7));
  EXPECT_EQ(odd.raw(odd[0].span).size(), 7u);
}

}  // namespace
}  // namespace tevako::htmldom
