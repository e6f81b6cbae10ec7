/*
 * Pins down the regular expression helpers built on RE2: matching, finding one or all matches with
 * their groups, and replacing by rewrite string or by function. Most tests walk a table of
 * patterns and texts, with Chinese text to show that stepping goes by character and not by byte. A
 * match is a list of views into the searched text, with the whole match at index 0, so that text
 * must outlive it. Faulty patterns and rewrites abort the program, which the death tests check.
 */
#include "core/regex.h"

#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tevako::core {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The whole matches of findAll, for compact expectations.
std::vector<std::string> wholeMatches(const RE2& re, std::string_view s) {
  std::vector<std::string> out;
  for (const Match& m : findAll(re, s)) out.emplace_back(m[0]);
  return out;
}

TEST(Regex, FullAndPartialMatch) {
  struct Row {
    const char* name;
    const char* pattern;
    std::string text;
    bool full;
    bool partial;
  };
  // A full match must cover the whole text, a partial one may lie anywhere in it. In "t12a"
  // neither "t12" nor the shorter "t1" ends at a word boundary, so even the partial match fails.
  const std::vector<Row> rows = {
      {"literal", "abc", "abc", true, true},
      {"literal inside", "abc", "xabcx", false, true},
      {"ignore case flag", "(?i)^[0-9A-HJKMNP-TV-Z]{26}$", "01arz3ndeKtsv4rrffq69g5fav", true, true},
      {"excluded letter", "(?i)^[0-9A-HJKMNP-TV-Z]{26}$", "01arz3ndektsv4rrffq69g5fai", false, false},
      {"word boundary", R"((?i)\bt\d+\b)", "see T3 now", false, true},
      {"no boundary inside a word", R"((?i)\bt\d+\b)", "t12a", false, false},
      {"dot stops at line break", "a.c", "a\nc", false, false},
      {"s flag lets dot cross it", "(?s)a.c", "a\nc", true, true},
      {"utf-8 text", "网页/|草稿/", "见网页/a.html", false, true},
      {"dot is one character", "^.$", "中", true, true},
      {"empty text", "x*", "", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Pattern p(row.pattern);
    EXPECT_EQ(fullMatch(p, row.text), row.full);
    EXPECT_EQ(partialMatch(p, row.text), row.partial);
  }
  // Case can be ignored through the options as well as by a (?i) flag in the pattern.
  RE2::Options caseless;
  caseless.set_case_sensitive(false);
  EXPECT_TRUE(fullMatch(Pattern("abc", caseless), "ABC"));
}

TEST(Regex, FindReportsGroupsThatTookNoPart) {
  Pattern p("(foo)|(bar)baz");
  auto m = find(p, "xbarbazbla");
  ASSERT_TRUE(m.has_value());
  // The whole match plus two groups: the size counts groups in the pattern, not those that took
  // part.
  ASSERT_EQ(m->size(), 3u);
  EXPECT_EQ((*m)[0], "barbaz");
  // A null data pointer marks a group that took no part, which an empty view alone could not tell
  // from one that matched nothing.
  EXPECT_EQ((*m)[1].data(), nullptr);
  EXPECT_EQ((*m)[2], "bar");

  auto empty = find(Pattern("a(b*)c"), "xac");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ((*empty)[1], "");
  EXPECT_NE((*empty)[1].data(), nullptr);  // took part, matched nothing

  EXPECT_FALSE(find(p, "nothing here").has_value());
  // The views point into the searched text.
  std::string text = "key=value";
  auto kv = find(Pattern("(\\w+)=(\\w+)"), text);
  ASSERT_TRUE(kv.has_value());
  EXPECT_EQ((*kv)[2].data(), text.data() + 4);
}

TEST(Regex, FindAllTakesSuccessiveMatches) {
  struct Row {
    const char* name;
    const char* pattern;
    std::string text;
    std::vector<std::string> want;
  };
  // In "baaac" the pattern a* matches empty before b, then "aaa", then empty at the end. The empty
  // match right after "aaa" is skipped because it touches the previous match. Later searches still
  // see the earlier text, so ^a finds only the first a of "aaa".
  const std::vector<Row> rows = {
      {"empty matches around a run", "a*", "baaac", {"", "aaa", ""}},
      {"empty matches step by character", "x*", "中文", {"", "", ""}},
      {"word boundary sees the text before", R"(\bt\d+\b)", "t1 t2x t3", {"t1", "t3"}},
      {"caret only at the start", "^a", "aaa", {"a"}},
      {"multi-line caret", "(?m)^-{3,}([^-]+)-{3,}\\s*$", "---a---\nx\n---b---", {"---a---", "---b---"}},
      {"lazy repetition", "(?is)<td>(.*?)</td>", "<td>1</td><TD>2</td>", {"<td>1</td>", "<TD>2</td>"}},
      {"no match", "z", "abc", {}},
      {"empty text", "a*", "", {""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(wholeMatches(Pattern(row.pattern), row.text), row.want);
  }

  auto all = findAll(Pattern(R"((\w+)=(\d+))"), "a=1, b=22");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_THAT(all[0], ElementsAre("a=1", "a", "1"));
  EXPECT_THAT(all[1], ElementsAre("b=22", "b", "22"));
}

TEST(Regex, ReplaceAllWithRewrite) {
  struct Row {
    const char* name;
    const char* pattern;
    std::string text;
    const char* rewrite;
    std::string want;
  };
  // The masking pattern steps over a backslash together with the character after it, so the value
  // a\"b is replaced whole and not cut at its inner quote. An empty value gets the same six
  // asterisks. Empty matches follow the findAll rule: "baaac" becomes "XbXcX", with one X for the
  // run of a.
  const std::vector<Row> rows = {
      {"password masking", R"re((?i)("(?:password|passwd|pwd)"\s*:\s*)"(?:[^"\\]|\\.)*")re",
       R"({"Password" : "a\"b", "user":"x", "pwd":""})", R"(\1"******")",
       R"({"Password" : "******", "user":"x", "pwd":"******"})"},
      {"whole match and backslash", "b+", "abbc", R"([\0\\])", R"(a[bb\]c)"},
      {"group that took no part is empty", "(x)|(y)", "xy", "<\\1\\2>", "<x><y>"},
      {"empty matches once per gap", "a*", "baaac", "X", "XbXcX"},
      {"empty matches between characters", "x*", "中文", "-", "-中-文-"},
      {"no match leaves the text", "z", "abc", "Q", "abc"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(replaceAll(Pattern(row.pattern), row.text, row.rewrite), row.want);
  }
}

TEST(Regex, ReplaceAllWithFunction) {
  Pattern id(R"((?i)\bt(\d+)\b)");
  // The function receives the groups too: m[1] holds just the digits, so "T3" becomes "#3".
  std::string got = replaceAll(id, "T3, t12a and t7", [](const Match& m) { return "#" + std::string(m[1]); });
  EXPECT_EQ(got, "#3, t12a and #7");
  // Whatever the function returns is taken literally.
  EXPECT_EQ(replaceAll(Pattern("x"), "axb", [](const Match&) { return std::string("\\1$1"); }), "a\\1$1b");
}

TEST(RegexDeathTest, BadPatternAbortsWithItsText) {
  // This style runs the test binary afresh for the dying statement instead of only forking, which
  // stays reliable when other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH({ Pattern bad("(?i)a(b"); }, AllOf(HasSubstr(R"("(?i)a(b")"), HasSubstr("missing )")));
}

TEST(RegexDeathTest, RewriteThePatternCannotFillAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Pattern p("a");
  // The pattern has no group 1 to fill \1. The message shows the rewrite escaped, hence two
  // backslashes in the expected raw string.
  EXPECT_DEATH(replaceAll(p, "a", "\\1"), HasSubstr(R"("\\1")"));
}

}  // namespace
}  // namespace tevako::core
