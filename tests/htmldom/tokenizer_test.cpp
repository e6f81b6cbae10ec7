#include "htmldom/tokenizer.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tevako::htmldom {
namespace {

using ::testing::ElementsAreArray;

// Tokens written as "kind:name:raw", kinds T S E C X (self-closing) D.
std::vector<std::string> tokens(std::string_view text) {
  std::vector<std::string> out;
  Tokenizer tok(text);
  std::string joined;
  size_t offset = 0;
  for (Token t = tok.next(); t.kind != TokenKind::kEnd; t = tok.next()) {
    static const char kKinds[] = "?TSEXCD";
    EXPECT_FALSE(t.raw.empty());
    EXPECT_EQ(t.offset, offset);
    offset += t.raw.size();
    joined += t.raw;
    out.push_back(std::string(1, kKinds[static_cast<int>(t.kind)]) + ":" + t.name + ":" + std::string(t.raw));
  }
  EXPECT_EQ(joined, text) << "tokens must concatenate back to the input";
  EXPECT_EQ(tok.next().kind, TokenKind::kEnd);
  return out;
}

TEST(HtmldomTokenizer, CutsTextIntoTokensAsABrowserReadsThem) {
  struct Row {
    const char* name;
    std::string input;
    std::vector<std::string> want;
  };
  const std::vector<Row> rows = {
      {"tags and text", "<P class=\"a>b\">x</P >",
       {"S:p:<P class=\"a>b\">", "T::x", "E:p:</P >"}},
      {"self-closing only with / before >", "<br/><img src=a/><a b='c'/>",
       {"X:br:<br/>", "S:img:<img src=a/>", "X:a:<a b='c'/>"}},
      {"< not followed by a letter is text", "a < b <3 <> <",
       {"T::a < b <3 <> <"}},
      {"comments", "<!--a-->b<!---->c<!-->d<!--->e<!--x--!>",
       {"C::<!--a-->", "T::b", "C::<!---->", "T::c", "C::<!-->", "T::d", "C::<!--->", "T::e", "C::<!--x--!>"}},
      {"bogus comments", "<?xml v?><!x><![CDATA[y]]></3></>",
       {"C::<?xml v?>", "C::<!x>", "C::<![CDATA[y]]>", "C::</3>", "C::</>"}},
      {"doctype", "<!DocType html>", {"D::<!DocType html>"}},
      {"raw text up to its own end tag", "<style>a<b></style ><title><p>&amp;</title>",
       {"S:style:<style>", "T::a<b>", "E:style:</style >", "S:title:<title>", "T::<p>&amp;", "E:title:</title>"}},
      {"textarea ignores a longer name", "<textarea></textareax></textarea>",
       {"S:textarea:<textarea>", "T::</textareax>", "E:textarea:</textarea>"}},
      {"script escapes", "<script><!--<script>a</script>b--></script>",
       {"S:script:<script>", "T::<!--<script>a</script>b-->", "E:script:</script>"}},
      {"script ends inside a lone comment start", "<script><!--x</script>y",
       {"S:script:<script>", "T::<!--x", "E:script:</script>", "T::y"}},
      {"plaintext never ends", "<plaintext></plaintext><b>", {"S:plaintext:<plaintext>", "T::</plaintext><b>"}},
      {"cut-off tag is text", "<p>a</di", {"S:p:<p>", "T::a", "T::</di"}},
      {"cut-off quoted value", "<a href=\"x>", {"T::<a href=\"x>"}},
      {"cut-off comment", "<!-- open", {"C::<!-- open"}},
      {"empty raw text", "<script></script>", {"S:script:<script>", "E:script:</script>"}},
      {"unclosed raw text", "<style>a{}", {"S:style:<style>", "T::a{}"}},
      {"end tag at the very end", "x</", {"T::x</"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_THAT(tokens(row.input), ElementsAreArray(row.want));
  }
}

TEST(HtmldomTokenizer, AnyBytesConcatenateBack) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  for (const std::string& s : {bytes, std::string("\0<a\0b>\xff\xfe</a\0>", 14), std::string("<a b=\"\xe4\xbd\">"),
                               std::string("<script><!--<script></script>")}) {
    tokens(s);
  }
}

}  // namespace
}  // namespace tevako::htmldom
