/*
 * Checks the two decoders for escaped text. htmlUnescape returns a string for any row and leaves a
 * reference it cannot resolve as written, while urlUnescape reports a malformed escape by
 * returning no value.
 */
#include "core/unescape.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tevako::core::text {
namespace {

TEST(Unescape, HtmlReferences) {
  struct Row {
    const char* name;
    std::string in;
    std::string want;
  };
  // Without a semicolon the longest legacy name wins: &notin is read as &not followed by in, while
  // &notin; is one symbol. Numbers from 128 in the C1 range are read as Windows-1252, so 128 gives
  // the euro sign. 99999999999 does not fit in 32 bits and must still end as U+FFFD, not wrap
  // round to some other character.
  const std::vector<Row> rows = {
      {"named with semicolon", "a&amp;b", "a&b"},
      {"legacy name without semicolon", "a&ampb", "a&b"},
      {"two code points", "&NotEqualTilde;", "\u2242\u0338"},
      {"first in the table", "&AElig", "\u00C6"},
      {"last in the table", "&zwnj;", "\u200C"},
      {"beyond the BMP", "&Afr;", "\U0001D504"},
      {"control character", "&NewLine;", "\n"},
      {"longest legacy prefix of a longer name", "&notin", "\u00ACin"},
      {"name only with semicolon", "&notin;", "\u2209"},
      {"case matters", "&aMp;", "&aMp;"},
      {"unknown name", "&foo;", "&foo;"},
      {"bare ampersand", "a & b&", "a & b&"},
      {"decimal", "&#38;&#20013;", "&中"},
      {"hex without semicolon", "&#x26x", "&x"},
      {"C1 range as Windows-1252", "&#128;&#x99;", "\u20AC\u2122"},
      {"zero", "&#0;", "\uFFFD"},
      {"surrogate", "&#xD800;", "\uFFFD"},
      {"above Unicode", "&#x110000;&#99999999999;", "\uFFFD\uFFFD"},
      {"no digits", "&#;&#x;", "&#;&#x;"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(htmlUnescape(row.in), row.want);
  }
}

TEST(Unescape, UrlEscapes) {
  struct Row {
    const char* name;
    std::string in;
    bool plusIsSpace;
    std::optional<std::string> want;
  };
  // Decoding makes one pass: in %2541 the %25 becomes %, and the 41 after it stays text.
  const std::vector<Row> rows = {
      {"escapes", "%E4%B8%AD%2f", false, "中/"},
      {"plus stays in a path", "a+b", false, "a+b"},
      {"plus is a space in a query", "a+b", true, "a b"},
      {"escaped percent once", "%2541", false, "%41"},
      {"short escape", "a%4", false, std::nullopt},
      {"not hexadecimal", "%zz", true, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(urlUnescape(row.in, row.plusIsSpace), row.want);
  }
}

}  // namespace
}  // namespace tevako::core::text
