/*
 * Checks which source lines belong to which element. sourceSpans scans the raw text and lists
 * start tags in order with their first and last line. sourceLineIndex then matches those spans to
 * the parsed document's elements, which may include some the source never wrote.
 */
#include "kernel/tool/page/source_lines.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tevako::kernel::tool::page {
namespace {

// Puts the spans into one string, with a blank after each, so that order, count and lines are
// compared at once.
std::string spans(std::string_view text) {
  std::string out;
  for (const srcSpan& s : sourceSpans(text)) out += s.tag + ":" + std::to_string(s.start) + "-" + std::to_string(s.end) + " ";
  return out;
}

TEST(SourceSpans, StartTagsWithTheLinesOfTheirEndTags) {
  struct Row {
    const char* name;
    const char* text;
    const char* want;
  };
  // A start tag that is never closed ends on its own line. In the second row the div's end tag
  // also closes the open span, which keeps 2-2, and the later span end tag finds nothing to close.
  const Row rows[] = {
      {"void tags and param never open", "<p>a\n<br>\n<param name=x>\n</p>", "p:1-4 br:2-2 param:3-3 "},
      {"an end tag closes what was opened inside", "<div>\n<span>\n</div>\n</span>", "div:1-3 span:2-2 "},
      {"an end tag without a start changes nothing", "</em><i/>\n<b>\n</b>", "i:1-1 b:2-3 "},
      {"raw text holds no tags", "<script>\nif (a<b) '<div>';\n</script>", "script:1-3 "},
      {"names are lower-cased", "<DIV>\n</div>", "div:1-2 "},
      {"unclosed", "<section>\n<p>x", "section:1-1 p:2-2 "},
      {"CRLF lines", "<ul>\r\n<li>a\r\n</ul>", "ul:1-3 li:2-2 "},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(spans(r.text), r.want);
  }
}

TEST(SourceLineIndex, ElementsTheParserSuppliedStayWithoutLines) {
  const std::string text = "<table>\n<tr><td>x</td></tr>\n</table>\n<svg><linearGradient id=g></linearGradient></svg>\n<p>y</p>";
  auto doc = htmldom::Parse(text);
  ASSERT_TRUE(doc.ok());
  // The map is keyed by node address, so doc must outlive it.
  const auto index = sourceLineIndex(*doc, text);
  std::string got;
  for (const htmldom::Node* e : doc->Elements()) {
    // An element missing from the map is printed without a colon, which keeps it apart from one
    // with lines.
    auto it = index.find(e);
    got += std::string(e->data) + (it == index.end() ? "" : ":" + std::to_string(it->second.start) + "-" +
                                                               std::to_string(it->second.end)) + " ";
  }
  // html, head, body and tbody were never written; the foreign element's
  // mixed-case name does not stop the elements after it from getting lines.
  EXPECT_EQ(got, "html head body table:1-3 tbody tr:2-2 td:2-2 svg:4-4 linearGradient:4-4 p:5-5 ");
}

}  // namespace
}  // namespace tevako::kernel::tool::page
