/*
 * Checks the parser and the renderer beneath the document layer. parseDocument builds a Tree,
 * parseFragment parses a piece as if it stood inside a given element, and render writes a node
 * back as HTML5 text. Most expectations compare rendered text, so they cover parser and renderer
 * together. The last test covers the source ranges that elements record, which decide whether an
 * element can be traced to its own bytes.
 */
#include "htmldom/html5.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"

namespace tevako::htmldom {
namespace {

using tevako::testing::IsOk;

// A failed parse is reported here and yields an empty string, so the caller's comparison fails
// instead of reading a missing tree.
std::string roundTrip(std::string_view text) {
  auto tree = parseDocument(text);
  EXPECT_THAT(tree, IsOk());
  return tree.ok() ? render(*(*tree)->root()) : "";
}

TEST(HtmldomHtml5, SerialisesByTheHtml5Rules) {
  struct Row {
    const char* name;
    std::string input;
    std::string want;
  };
  // Text escapes &, <, > and the no-break space but leaves quotes alone, while attribute values
  // escape the double quote and leave < and > alone. The parser drops one line break right after
  // <pre> or <textarea>, so the renderer must write an extra one when the content itself starts
  // with a line break; otherwise each round would lose one.
  const std::vector<Row> rows = {
      {"implied skeleton", "x", "<html><head></head><body>x</body></html>"},
      {"text escapes", "<p>a &amp; &lt;b&gt; \xc2\xa0 \"q\" 'r'</p>",
       "<html><head></head><body><p>a &amp; &lt;b&gt; &nbsp; \"q\" 'r'</p></body></html>"},
      {"attribute escapes", "<p title='a&amp;\"<>\xc2\xa0' data-x>",
       "<html><head></head><body><p title=\"a&amp;&quot;<>&nbsp;\" data-x=\"\"></p></body></html>"},
      {"raw text kept", "<style>a>b{}&amp;</style><script>if(a<b&&c)</script>",
       "<html><head><style>a>b{}&amp;</style><script>if(a<b&&c)</script></head><body></body></html>"},
      {"void elements", "<br><img src=a><input><param name=p><hr/>",
       "<html><head></head><body><br><img src=\"a\"><input><param name=\"p\"><hr></body></html>"},
      {"leading newline of pre and textarea", "<pre>\n\nx</pre><textarea>\n\ny</textarea><pre>z</pre>",
       "<html><head></head><body><pre>\n\nx</pre><textarea>\n\ny</textarea><pre>z</pre></body></html>"},
      {"doctype and comments", "<!DOCTYPE html><!--a--><p>b<!--c-->",
       "<!DOCTYPE html><!--a--><html><head></head><body><p>b<!--c--></p></body></html>"},
      {"doctype identifiers kept", "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" \"x.dtd\">",
       "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" \"x.dtd\"><html><head></head><body></body></html>"},
      {"foreign content",
       "<svg viewBox='0 0 1 1'><LINEARGRADIENT/><path xlink:href=a /><foreignObject><b>x</b></foreignObject></svg>",
       "<html><head></head><body><svg viewBox=\"0 0 1 1\"><linearGradient></linearGradient><path xlink:href=\"a\"></path>"
       "<foreignObject><b>x</b></foreignObject></svg></body></html>"},
      {"svg style is escaped", "<svg><style>a&lt;b</style></svg>",
       "<html><head></head><body><svg><style>a&lt;b</style></svg></body></html>"},
      {"implied tbody", "<table><tr><td>1</table>",
       "<html><head></head><body><table><tbody><tr><td>1</td></tr></tbody></table></body></html>"},
      {"noscript is markup", "<body><noscript><p>a&amp;b</p></noscript>",
       "<html><head></head><body><noscript><p>a&amp;b</p></noscript></body></html>"},
      {"template content", "<template><p>t</p></template>",
       "<html><head><template><p>t</p></template></head><body></body></html>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string once = roundTrip(row.input);
    EXPECT_EQ(once, row.want);
    // Feeding the output back in catches text that looks right but parses to another tree.
    EXPECT_EQ(roundTrip(once), once) << "rendering must be stable";
  }
}

TEST(HtmldomHtml5, ParsesFragmentsInTheirParentsContext) {
  auto tree = parseDocument("<table><tr><td>x</td></tr></table><ul></ul><svg></svg>");
  ASSERT_THAT(tree, IsOk());
  Tree& t = **tree;
  // The row's context keeps a bare cell a cell; a div's context would drop
  // the tags.
  Node* tr = t.root()->lastChild->lastChild->firstChild->firstChild->firstChild;
  // The path above runs through html, body, table and the tbody that the parser added, down to the
  // row. Stop here if the shape differs, since the steps below start from this node.
  ASSERT_TRUE(tr->isHTML("tr"));
  auto cells = parseFragment(t, "<td>a</td><td>b</td>", *tr);
  ASSERT_THAT(cells, IsOk());
  ASSERT_EQ(cells->size(), 2u);
  EXPECT_EQ(render(*(*cells)[0]), "<td>a</td>");
  // Fragment nodes come back without a parent, ready to be inserted elsewhere.
  EXPECT_EQ((*cells)[0]->parent, nullptr);

  // From the row this climbs over tbody to the table, whose next sibling is the list.
  Node* ul = tr->parent->parent->nextSibling;
  ASSERT_TRUE(ul->isHTML("ul"));
  auto inDiv = parseFragment(t, "<td>a</td>", *ul);
  ASSERT_THAT(inDiv, IsOk());
  // Cell tags mean nothing inside a ul, so the parser ignores them and one text node remains.
  ASSERT_EQ(inDiv->size(), 1u);
  EXPECT_EQ(render(*(*inDiv)[0]), "a");

  Node* svg = ul->nextSibling;
  auto inSvg = parseFragment(t, "<circle r=1 /><style>a&lt;b</style>", *svg);
  ASSERT_THAT(inSvg, IsOk());
  ASSERT_EQ(inSvg->size(), 2u);
  // The context element also decides the namespace: the same tag parsed under ul would not be an
  // SVG element.
  EXPECT_EQ((*inSvg)[0]->ns, Namespace::kSVG);
  EXPECT_EQ(render(*(*inSvg)[1]), "<style>a&lt;b</style>");
}

TEST(HtmldomHtml5, RecordsTheSourceOfElementsThatOwnTheirTags) {
  const std::string src = "<div id=a><p>one<p>two</p><br><table><tr><td>c</td></tr></table></div>";
  auto tree = parseDocument(src);
  ASSERT_THAT(tree, IsOk());
  std::vector<std::string> own;
  // Walks the tree in document order without recursion: down to the first child, otherwise up
  // until some node has a next sibling. Climbing past the root leaves n null and ends the loop.
  for (Node* n = (*tree)->root(); n;) {
    // A dash stands for an element that has no source range of its own.
    if (n->isElement()) own.push_back(std::string(n->data) + "=" + (n->hasSource ? src.substr(n->source.begin, n->source.size()) : "-"));
    if (n->firstChild) {
      n = n->firstChild;
      continue;
    }
    while (n && !n->nextSibling) n = n->parent;
    if (n) n = n->nextSibling;
  }
  // The first p is ended by the second, so it has no end tag and no range, while the void br needs
  // none and owns its single tag. html, head, body and tbody were never written. The row still has
  // its range although its parent tbody is implied.
  EXPECT_THAT(own, ::testing::ElementsAre(
                       "html=-", "head=-", "body=-", "div=" + src.substr(0, src.size()), "p=-", "p=<p>two</p>",
                       "br=<br>", "table=<table><tr><td>c</td></tr></table>", "tbody=-",
                       "tr=<tr><td>c</td></tr>", "td=<td>c</td>"));
}

}  // namespace
}  // namespace tevako::htmldom
