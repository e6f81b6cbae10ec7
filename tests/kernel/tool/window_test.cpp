/*
 * Checks how files are read in bounded pieces: parsing a line argument, cutting a window by line
 * range or by count, going on inside a long line by column, telling file kinds apart and limiting
 * how many files are read. Each window ends with a hint that names the next call or says the file
 * has ended, so a reader can follow the hints through to the end.
 */
#include "kernel/tool/window.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/policy/reject.h"
#include "kernel/tool/reads.h"
#include "support/matchers.h"

namespace tevako::kernel::tool {
namespace {

using ::testing::HasSubstr;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// Lines "l1" … "lN", each ending in a line feed except the last.
std::string numbered(int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += (i > 1 ? "\n" : "") + std::string("l") + std::to_string(i);
  return out;
}

TEST(ToolParseLineArg, Values) {
  // A blank argument takes the fallback, 7 here, while one that is present but wrong is an error
  // and does not fall back.
  EXPECT_EQ(*parseLineArg("", 7), 7);
  EXPECT_EQ(*parseLineArg("  ", 7), 7);
  EXPECT_EQ(*parseLineArg(" 12 ", 7), 12);
  for (const char* bad : {"0", "-3", "abc", "1.5", "99999999999", "+-1"}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT(parseLineArg(bad, 1), HasMessage("行号必须是从 1 开始的整数"));
  }
}

TEST(ToolReadWindow, ByLines) {
  const std::string text = numbered(300);
  auto one = readWindowByLines("a.md", text, "5", "", "", "readlines");
  ASSERT_THAT(one, IsOk());
  // Without an end line the window is the start line alone.
  EXPECT_EQ(*one, "a.md 共 300 行。本次第 5–5 行\n5|l5\n本片已完整。下一片 readlines，start=6");

  // Asking for 1 to 500 is cut to 200 lines, and the hint goes on at 201 so that nothing is
  // skipped.
  auto wide = readWindowByLines("a.md", text, "1", "500", "", "readlines");
  ASSERT_THAT(wide, IsOk());
  EXPECT_THAT(*wide, HasSubstr("本次第 1–200 行\n1|l1\n"));
  EXPECT_THAT(*wide, HasSubstr("\n200|l200\n本片已完整。下一片 readlines，start=201"));
  EXPECT_THAT(*wide, ::testing::Not(HasSubstr("201|")));

  // Carriage returns are dropped. The text after the last line feed counts as an empty third line,
  // and an end of 9 is pulled back to 3.
  auto tail = readWindowByLines("a.md", "x\r\ny\r\n", "2", "9", "", "");
  ASSERT_THAT(tail, IsOk());
  EXPECT_EQ(*tail, "a.md 共 3 行。本次第 2–3 行\n2|y\n3|\n已到文件末尾。");

  EXPECT_THAT(readWindowByLines("a.md", text, "", "", "", "readlines"), HasMessage("readlines 要给起始行号"));
  EXPECT_THAT(readWindowByLines("a.md", text, "x", "", "", "readlines"), HasMessage("readlines 要给起始行号"));
  EXPECT_THAT(readWindowByLines("a.md", text, "5", "3", "", "readlines"), HasMessage("结束行 3 不能小于起始行 5"));
  // A column below 1 is refused with the same message as a bad line number.
  EXPECT_THAT(readWindowByLines("a.md", text, "5", "6", "0", "readlines"), HasMessage("行号必须是从 1 开始的整数"));
  EXPECT_THAT(readWindowByLines("a.md", text, "301", "", "", "readlines"), HasMessage("a.md 共 300 行，起始行 301 超出"));
  auto empty = readWindowByLines("e.md", "", "1", "", "", "readlines");
  ASSERT_THAT(empty, IsOk());
  EXPECT_EQ(*empty, "e.md 是空文件。");
}

TEST(ToolReadWindow, ByCount) {
  const std::string text = numbered(300);
  auto def = readWindowByCount("p.html", text, "", "", "", "readhtml");
  ASSERT_THAT(def, IsOk());
  EXPECT_THAT(*def, HasSubstr("p.html 共 300 行。本次第 1–120 行\n"));
  EXPECT_THAT(*def, HasSubstr("120|l120\n本片已完整。下一片 readhtml，start=121"));
  auto big = readWindowByCount("p.html", text, "250", "999", "", "readhtml");
  ASSERT_THAT(big, IsOk());
  EXPECT_THAT(*big, HasSubstr("本次第 250–300 行\n"));
  EXPECT_THAT(*big, HasSubstr("300|l300\n已到文件末尾。"));
  EXPECT_THAT(readWindowByCount("p.html", text, "", "0", "", "readhtml"), HasMessage("行号必须是从 1 开始的整数"));
}

TEST(ToolReadWindow, LongLinesGoOnByColumn) {
  // 900 characters: 800 of "文" then 100 of "x".
  std::string line;
  for (int i = 0; i < 800; ++i) line += "文";
  line += std::string(100, 'x');
  const std::string text = line + "\nshort";
  auto first = readWindowByLines("d.txt", text, "1", "2", "1", "readlines");
  ASSERT_THAT(first, IsOk());
  // Columns count characters, not bytes: 800 characters of three UTF-8 bytes each are the 2400
  // bytes kept. The short line after it is still shown.
  EXPECT_THAT(*first, HasSubstr("\n1|" + line.substr(0, 2400) + "\n2|short\n"));
  EXPECT_THAT(*first, ::testing::EndsWith("本片行未读完。下一片 readlines，start=1，col=801"));
  // Column 801 is where the first piece stopped, so this one returns the remaining 100 letters.
  auto second = readWindowByLines("d.txt", text, "1", "", "801", "readlines");
  ASSERT_THAT(second, IsOk());
  EXPECT_EQ(*second, "d.txt 共 2 行。本次第 1–1 行，列 801 起\n1|" + std::string(100, 'x') +
                         "\n本片已完整。下一片 readlines，start=2");
}

TEST(ToolReadableFile, Kinds) {
  struct Row {
    const char* path;
    const char* kind;
    bool readable;
  };
  // The extension decides, in either case. A name without one is text, and a dot in a folder name
  // does not count, but a trailing dot with nothing after it is refused.
  const Row rows[] = {
      {"网页/a.HTML", "text", true}, {"README", "text", true},     {"a.b/c", "text", true},
      {"x.Json", "text", true},      {"物料/p.PNG", "image", true}, {"i.webp", "image", true},
      {"a.pdf", "", false},          {"a.docx", "", false},         {"name.", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    FileKind k = readableFile(row.path);
    EXPECT_EQ(k.kind, row.kind);
    EXPECT_EQ(k.readable, row.readable);
  }
}

TEST(ToolCountRead, DistinctPathsAgainstTheLimit) {
  Env e;
  e.ReadLimit = 2;
  EXPECT_THAT(countRead(&e, "a"), IsOk());
  // The path is trimmed before it is compared, so this is still the first file.
  EXPECT_THAT(countRead(&e, " a "), IsOk());
  EXPECT_THAT(countRead(&e, "b"), IsOk());
  EXPECT_THAT(countRead(&e, "c"), HasMessage(HasSubstr("本次最多读取 2 个不同文件")));
  EXPECT_EQ(policy::RuleOf(countRead(&e, "c").error()), "read_limit");
  // A refused path is neither counted nor remembered, and files already read stay readable at the
  // limit.
  EXPECT_EQ(e.Reads, 2);
  EXPECT_EQ(e.ReadPaths.count("c"), 0u);
  EXPECT_THAT(countRead(&e, "a"), IsOk());
  EXPECT_THAT(countRead(nullptr, "z"), IsOk());
}

}  // namespace
}  // namespace tevako::kernel::tool
