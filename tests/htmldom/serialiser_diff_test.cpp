// The serialiser against a second implementation: Debian's html5lib parses
// the same pages and serialises its trees with the options that match the
// HTML5 rules (double quotes always, no omitted tags, no minimised
// attributes). The pages avoid what html5lib writes differently by design
// (a raw no-break space, the extra line break of pre and textarea, prefixed
// foreign attributes, frame and wbr, which its list of void elements lacks)
// or parses differently (template, noscript).
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/context.h"
#include "core/process.h"
#include "htmldom/html5.h"
#include "support/matchers.h"

namespace tevako::htmldom {
namespace {

using tevako::testing::IsOk;

constexpr char kScript[] = R"(import sys, html5lib
from html5lib.serializer import HTMLSerializer
ser = HTMLSerializer(quote_attr_values="always", quote_char='"', omit_optional_tags=False,
                     minimize_boolean_attributes=False, use_trailing_solidus=False, resolve_entities=True,
                     escape_lt_in_attrs=False, escape_rcdata=False)
walker = html5lib.getTreeWalker("dom")
out = []
for text in sys.stdin.buffer.read().decode("utf-8").split("\0"):
    out.append(ser.render(walker(html5lib.parse(text, treebuilder="dom", namespaceHTMLElements=False))))
sys.stdout.buffer.write("\0".join(out).encode("utf-8"))
)";

TEST(HtmldomSerialiserDiff, AgreesWithHtml5lib) {
  const std::vector<std::string> pages = {
      "<!DOCTYPE html><html lang=zh><head><meta charset=utf-8><title>标题 &amp; 副题</title>"
      "<link rel=stylesheet href='a.css?x=1&y=2'></head><body><p>正文</p></body></html>",
      "<p class=a title='x&amp;\"y' data-empty>a &amp; b &lt;c&gt; &copy; 中文<b>粗</b><br><img src=x alt=''>",
      "<!-- 注释 --><div><!--inner--></div><p>a<!--b-->c",
      "<table><caption>t</caption><tr><th>h<td>1<td>2</tr><tr><td colspan=2>3</table>",
      "<table><tr><td>1</td></tr><div>fostered</div></table>",
      "<ul><li>一<li>二<ul><li>三</ul></ul><dl><dt>k<dd>v</dl>",
      "<script>if (a < b && c > d) { x = '</div>'; }</script><style>.a > .b { content: '&amp;' }</style>",
      "<textarea>a &lt;b&gt; &amp;</textarea><title>t</title><xmp><b>raw</b></xmp>",
      "<svg viewBox='0 0 10 10'><linearGradient id=g><stop offset=0 /></linearGradient>"
      "<foreignObject><p>html</p></foreignObject><circle r=1 /></svg>",
      "<math><mi>x</mi><mo>=</mo><mn>1</mn></math>",
      "<b><p>one</b>two</p><i>a<p>b</i>c",
      "<form action='/s?q=1&r=2'><select name=s><option value=1 selected>一<option>二</select>"
      "<input type=checkbox checked><button>go</button></form>",
      "<p>a<div>b</div>c</p><h1>h<h2>x</h2>",
      "<body onload=\"f('&quot;')\"><a href=\"#\" title=\"&lt;tag&gt;\">link</a>\r\n<p>crlf\r\nline</p></body>",
      "<param name=p><embed src=e><hr><area href=a><col><source src=s><track src=t><input>",
  };
  std::string input;
  for (size_t i = 0; i < pages.size(); ++i) input += (i ? std::string(1, '\0') : "") + pages[i];
  core::ProcessOptions opts;
  // Debian's own Python, where Debian's html5lib lives.
  opts.argv = {"/usr/bin/python3", "-c", kScript};
  opts.input = input;
  opts.timeout = std::chrono::seconds(60);
  auto run = core::runProcess(core::Context::background(), opts);
  ASSERT_THAT(run, IsOk());
  ASSERT_TRUE(run->succeeded()) << run->err;
  std::vector<std::string> theirs;
  size_t from = 0;
  for (size_t at = run->out.find('\0'); ; at = run->out.find('\0', from)) {
    theirs.push_back(run->out.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + 1;
  }
  ASSERT_EQ(theirs.size(), pages.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(pages[i]);
    auto tree = parseDocument(pages[i]);
    ASSERT_THAT(tree, IsOk());
    EXPECT_EQ(render(*(*tree)->root()), theirs[i]);
  }
}

}  // namespace
}  // namespace tevako::htmldom
