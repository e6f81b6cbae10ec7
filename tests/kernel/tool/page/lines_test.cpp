/*
 * Checks searching a page's text and reading a window of its lines, both on in-memory strings and
 * against the exact message text. Lines and columns count from 1, and columns count characters,
 * not bytes. A search result tells the reader which start line to use for the follow-up read.
 * Successful results are dereferenced, and refusals are matched through HasMessage.
 */
#include "kernel/tool/page/lines.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"

namespace tevako::kernel::tool::page {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;
using tevako::testing::HasMessage;

const std::string kHits = "。片段不是整行。看上下文用 readlines，start=行号；超长行再加 col=列号。";
const std::string kCut = "已截到 40 处，收窄 q 或改用 grep。";

std::string times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(FindLine, HitsByLineAndCharacterColumn) {
  EXPECT_EQ(*findHTMLLines("a.md", "甲乙ab甲ab\r\naaaa\nx", "ab"),
            "找到 2 处" + kHits + "\n行 1 列 3: 甲乙ab甲ab\n行 1 列 6: 甲乙ab甲ab");
  // Hits don't overlap: in aaaa the search goes on after column 2, so it reports columns 1 and 3
  // but not 2.
  EXPECT_EQ(*findHTMLLines("a.md", "aaaa\nbaa", "aa"),
            "找到 3 处" + kHits + "\n行 1 列 1: aaaa\n行 1 列 3: aaaa\n行 2 列 2: baa");
  // Case counts.
  EXPECT_EQ(*findHTMLLines("a.md", "Ab", "ab"), "没有找到。");
  EXPECT_THAT(findHTMLLines("a.md", "x", " \n "), HasMessage("查找内容不能为空"));
}

TEST(FindLine, StopsAtFortyHits) {
  const auto fourth = [](const std::string& text) { return *findHTMLLines("a.md", text, "ab"); };
  // 50 occurrences, and exactly 40: the same 40 lines and the same note.
  const std::string fifty = fourth(times("ab ab ab ab ab\n", 10));
  EXPECT_THAT(fifty, StartsWith("找到 40 处" + kHits + kCut + "\n行 1 列 1: ab ab ab ab ab\n行 1 列 4: "));
  EXPECT_THAT(fifty, EndsWith("\n行 8 列 13: ab ab ab ab ab"));
  EXPECT_EQ(std::count(fifty.begin(), fifty.end(), '\n'), 40);
  const std::string forty = fourth(times("ab ab ab ab\n", 10));
  EXPECT_THAT(forty, StartsWith("找到 40 处" + kHits + kCut + "\n"));
  EXPECT_THAT(forty, EndsWith("\n行 10 列 10: ab ab ab ab"));
  // 3 × 13 = 39 stays below the cap, so the note is absent.
  const std::string thirtyNine = fourth(times("ab ab ab\n", 13));
  EXPECT_THAT(thirtyNine, StartsWith("找到 39 处" + kHits + "\n"));
}

TEST(FindLine, AcrossLines) {
  // A query with a line break reports only its start: six letters and a space put 甲 at column 8.
  EXPECT_EQ(*findHTMLLines("a.md", "first line\nsecond 甲乙\n丙丁 third", "甲乙\n丙丁"),
            "找到 1 处，跨行。起始行 2 列 8。用 readlines 从这一行往下读。");
  EXPECT_EQ(*findHTMLLines("a.md", "ab\ncd", "b\nx"), "没有找到。");
}

TEST(FindLine, LongLinesShowOnlyASnippet) {
  // HIT follows 99 characters, so it starts at column 100. Both sides are longer than 80
  // characters, so both are cut and marked.
  const std::string line = std::string(99, 'a') + "HIT" + std::string(198, 'b');
  EXPECT_EQ(*findHTMLLines("a.md", "x\n" + line, "HIT"),
            "找到 1 处" + kHits + "\n行 2 列 100: …" + std::string(80, 'a') + "HIT" + std::string(80, 'b') + "…");
}

TEST(ReadHTML, WindowOfAPage) {
  EXPECT_EQ(*readHTMLSlice("网页/a.html", "l1\nl2\nl3", "2", "1", ""),
            "网页/a.html 共 3 行。本次第 2–2 行\n2|l2\n本片已完整。下一片 readhtml，start=3");
  EXPECT_EQ(*readHTMLSlice("文档/a.md", "l1\nl2\nl3", "", "1", ""),
            "文档/a.md 共 3 行。本次第 1–1 行\n1|l1\n本片已完整。下一片 readlines，start=2");
  for (const char* bad : {"0", "-1", "x", "1.5"}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT(readHTMLSlice("网页/a.html", "l1", "1", bad, ""), HasMessage("行号必须是从 1 开始的整数"));
    EXPECT_THAT(readHTMLSlice("网页/a.html", "l1", bad, "", ""), HasMessage("行号必须是从 1 开始的整数"));
  }
}

}  // namespace
}  // namespace tevako::kernel::tool::page
