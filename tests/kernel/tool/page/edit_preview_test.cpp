/*
 * Checks the numbered excerpt shown after an edit and the sentence that goes with it. A change is
 * given as a byte range in the new text, end excluded, and the excerpt adds one line on either
 * side.
 */
#include "kernel/tool/page/edit_preview.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/tool/page/html_file.h"

namespace tevako::kernel::tool::page {
namespace {

using ::testing::StartsWith;

std::string numbered(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

TEST(EditPreview, OneLineWithItsNeighbours) {
  const std::string text = numbered(1, 9);
  const size_t at = text.find("line 5");
  EXPECT_EQ(editPreview(text, at, at + 6), "4|line 4\n5|line 5\n6|line 6");
  EXPECT_EQ(editPreview(text, 0, 6), "1|line 1\n2|line 2") << "no line before the first";
  EXPECT_EQ(editPreview("a\r\nb\r\n", 0, 1), "1|a\n2|b");
}

TEST(EditPreview, LongChangesAreCut) {
  const std::string text = numbered(1, 40);
  const size_t from = text.find("line 5");
  const size_t to = text.find("line 34");
  EXPECT_EQ(editPreview(text, from, to),
            "4|line 4\n5|line 5\n6|line 6\n7|line 7\n8|line 8\n9|line 9\n10|line 10\n11|line 11\n12|line 12\n"
            "13|line 13\n14|line 14\n15|line 15\n……第 16–35 行略，需要时 readlines");
  const std::string wide = std::string(1000, 'a') + "\n" + std::string(1000, 'b') + "\n";
  // The excerpt is also limited by size: the second long line is left out whole, not cut in the
  // middle.
  EXPECT_EQ(editPreview(wide, 0, 1), "1|" + std::string(1000, 'a') + "\n……第 2–2 行略，需要时 readlines");
}

TEST(EditPreview, RangesOutsideTheText) {
  // The -1 turns into the largest size_t, so it lies far past the end.
  EXPECT_EQ(editPreview("abc", -1, 1), "");
  EXPECT_EQ(editPreview("abc", 2, 1), "");
  EXPECT_EQ(editPreview("abc", 0, 4), "");
}

TEST(NodeEditNote, SplicedOrRerendered) {
  EXPECT_EQ(nodeEditNote("a\nb\n", true, 2, 3), "。只改了这一块，其它原文不变。改动处：\n1|a\n2|b\n3|");
  // A range outside the text drops the excerpt but keeps the sentence.
  EXPECT_EQ(nodeEditNote("ab", true, 5, 9), "。只改了这一块，其它原文不变");
  EXPECT_THAT(nodeEditNote("ab", false, 0, 0), StartsWith("。这一页源码无法只改这一块，已按 HTML5 规范整页重新输出"));
}

TEST(HTMLPath, Endings) {
  EXPECT_TRUE(isHTMLPath("网页\\A.HTM"));
  EXPECT_TRUE(isHTMLPath("草稿/a.html"));
  EXPECT_FALSE(isHTMLPath("网页/a.html.bak"));
  EXPECT_FALSE(isHTMLPath("网页/a.css"));
}

}  // namespace
}  // namespace tevako::kernel::tool::page
