/*
 * Pins the exact text of the card that stands in for a large file's content, and the value
 * formatting underneath it. formatFileCard shows the rows of a JSON list when it finds a non-empty
 * one, and otherwise the file's first lines. listShape supplies the field names and rows, while
 * stringifyAny and printForm turn single values into text. The expected cards are built in full,
 * so a changed separator or cut length fails here.
 */
#include "kernel/tool/file_card.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tevako::kernel::tool {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Part of the second line of each expected card, after the character and line counts.
const std::string kWarn = "这是目录不是原文，禁止把本结果 writefile 覆盖原文件。";
// Closes the card when a path is given and the caller passes no note; a note takes its place.
const std::string kHint =
    "完整内容在磁盘。开窗口用 readlines（start=1；超长行再加 col）。变换写出用 exportfile（src 填本路径，dest "
    "填目标，as 可空）。";

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(FileCardTest, TextFormShowsTwentyCutLines) {
  // 25 lines ending in "\r"; line 2 has 201 characters before its "\r".
  std::string content;
  for (int i = 1; i <= 25; ++i) {
    if (i > 1) content += "\n";
    content += (i == 2 ? std::string(201, 'z') : "ab") + "\r";
  }
  std::string want = "文件卡 网页/a.html\n约 298 字，25 行。" + kWarn + "\n开头：\n1|ab\n2|" + std::string(200, 'z') + "…\n";
  for (int i = 3; i <= 20; ++i) want += std::to_string(i) + "|ab\n";
  want += kHint;
  EXPECT_EQ(formatFileCard(" 网页/a.html ", content, ""), want);
}

// Field names come sorted, but a row shows only the uuid and the title, so n appears in the field
// list alone.
TEST(FileCardTest, ListFormShowsCountFieldsAndEightRows) {
  std::string content = "[";
  for (int i = 0; i < 100; ++i) {
    if (i) content += ",";
    content += R"({"uuid":"u)" + std::to_string(i) + R"(","title":"标题)" + std::to_string(i) + R"(","n":1})";
  }
  // Counting characters instead of bytes saves 4 per title, hence 400 for the 100 titles.
  content += "]";
  // Each "标题" is two characters of three bytes each.
  std::string want = "文件卡 工件/x.json\n约 " + std::to_string(content.size() - 400) + " 字，1 行。" + kWarn +
                     "\n共 100 条。字段：n、title、uuid\n样例：\n";
  for (int i = 0; i < 8; ++i) want += "u" + std::to_string(i) + "\t标题" + std::to_string(i) + "\n";
  want += "注意这里";
  EXPECT_EQ(formatFileCard("工件/x.json", content, "注意这里"), want);
}

// The list is found under "data", and the count is its real length of 9, not the "total" of 99.
// Only objects contribute field names. An object without a recognised id or title, like the
// second, falls back to its print form.
TEST(FileCardTest, RowsOfMixedElements) {
  std::string content = R"({"data":[{"name":" only "},{"a":")" + std::string(300, 'x') +
                        R"("},1,2.5,1000000,null,{"id":1234567890123,"label":" L "},[1,"a"],"ninth"],"total":99})";
  ListShape shape = listShape(content);
  EXPECT_THAT(shape.Fields, ElementsAre("a", "id", "label", "name"));
  ASSERT_EQ(shape.Rows.size(), 9u);
  EXPECT_EQ(shape.Rows[0], "only");
  EXPECT_EQ(shape.Rows[1], "map[a:" + std::string(300, 'x') + "]");
  EXPECT_THAT(std::vector<std::string>(shape.Rows.begin() + 2, shape.Rows.end()),
              ElementsAre("1", "2.5", "1e+06", "<nil>", "1234567890123\tL", "[1 a]", "ninth"));

  // listShape keeps all rows whole; the card stops at eight and cuts each at 240 characters, here
  // the 6 of "map[a:" and 234 of the value.
  std::string card = formatFileCard("", content, "");
  std::string body = "共 9 条。字段：a、id、label、name\n样例：\nonly\nmap[a:" + std::string(234, 'x') +
                     "…\n1\n2.5\n1e+06\n<nil>\n1234567890123\tL\n[1 a]";
  EXPECT_EQ(card, "文件卡 \n约 " + std::to_string(content.size()) + " 字，1 行。" + kWarn + "\n" + body);
}

TEST(FileCardTest, EmptyListsAndTrailingLines) {
  // An empty array is no list for the card; no path and no note: the card
  // ends after its body.
  EXPECT_EQ(formatFileCard("", "[]", ""), "文件卡 \n约 2 字，1 行。" + kWarn + "\n开头：\n1|[]");
  EXPECT_THAT(listShape(R"({"list":[]})").Rows, IsEmpty());
  EXPECT_THAT(listShape("not json").Fields, IsEmpty());
  // A final line break counts one more, empty, line.
  EXPECT_EQ(formatFileCard("p.txt", "a\nb\n", "注"), "文件卡 p.txt\n约 4 字，3 行。" + kWarn + "\n开头：\n1|a\n2|b\n3|\n注");
  EXPECT_EQ(formatFileCard("p.txt", "", ""), "文件卡 p.txt\n约 0 字，0 行。" + kWarn + "\n开头：\n" + kHint);
}

// Compares the two forms once numbers are doubles. The cell form writes whole numbers in digits
// while they fit 64 bits, so 9e18 is spelled out and 1e19 is not; the print form gives 1e+06 for a
// million. Only the cell form trims a string and blanks a null, and only at the top level: inside
// a list or map both keep the space and write <nil>. Map keys come sorted.
TEST(FileCardTest, StringifyAny) {
  using core::json::Json;
  struct Row {
    std::string json, cell, print;
  };
  const Row rows[] = {
      {"null", "", "<nil>"},
      {"true", "true", "true"},
      {"1000000", "1000000", "1e+06"},
      {"1234567890123", "1234567890123", "1.234567890123e+12"},
      {"123456", "123456", "123456"},
      {"2.5", "2.5", "2.5"},
      {"1234567.5", "1.2345675e+06", "1.2345675e+06"},
      {"0.00001", "1e-05", "1e-05"},
      {"-0.0001", "-0.0001", "-0.0001"},
      {"1e19", "1e+19", "1e+19"},
      {"9e18", "9000000000000000000", "9e+18"},
      {"\" s \"", "s", " s "},
      {R"([1,"a",[true]])", "[1 a [true]]", "[1 a [true]]"},
      {R"({"b":1,"a":[null," x"]})", "map[a:[<nil>  x] b:1]", "map[a:[<nil>  x] b:1]"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.json);
    Json v = Json::parse(r.json);
    core::json::numbersAsDouble(v);
    EXPECT_EQ(stringifyAny(v), r.cell);
    EXPECT_EQ(printForm(v), r.print);
  }
}

TEST(FileCardTest, KeptLiteralsComeBackAsWritten) {
  struct Row {
    std::string json, cell;
  };
  const Row rows[] = {
      {"1.50", "1.50"},
      {"1000000", "1000000"},
      {"2e3", "2e3"},
      {R"([1.50, "a"])", "[1.50 a]"},
      {R"({"b":1.0,"a":" x "})", "map[a: x  b:1.0]"},
      {"null", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.json);
    auto v = core::json::parseValue(r.json);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(stringifyAny(*v), r.cell);
  }
}

}  // namespace
}  // namespace tevako::kernel::tool
