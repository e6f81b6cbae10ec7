/*
 * Checks that escape turns the five markup characters into entities, and escapes existing entities
 * once more.
 */
#include "htmldom/escape.h"

#include <gtest/gtest.h>

namespace tevako::htmldom {
namespace {

TEST(HtmldomEscape, EscapesTheFiveMarkupCharacters) {
  EXPECT_EQ(escape(R"(a<b>&"c'd)"), "a&lt;b&gt;&amp;&#34;c&#39;d");
  EXPECT_EQ(escape("中文 &amp;"), "中文 &amp;amp;");
  EXPECT_EQ(escape(""), "");
}

}  // namespace
}  // namespace tevako::htmldom
