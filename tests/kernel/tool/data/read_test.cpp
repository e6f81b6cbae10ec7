// The datapipe table readers: the choice of reader and the four readers.
#include "kernel/tool/data/read.h"

#include <gtest/gtest.h>

namespace tevako::kernel::tool::data {
namespace {

using Cols = std::vector<std::string>;

// The rows as lists of "col=cell" under the given columns, for compact checks.
std::vector<std::string> show(const pipeTable& t) {
  std::vector<std::string> out;
  for (const auto& r : t.rows) {
    std::string line;
    // Cells come out in key order, not column order, so expected texts are sorted by name. Column
    // order is checked separately through cols.
    for (const auto& [k, v] : r.cells) line += k + "=" + v + ";";
    out.push_back(line);
  }
  return out;
}

TEST(PipeJSON, KeepsKeyOrderNumberTextAndSortsNestedKeys) {
  auto t = parsePipeJSON(R"({"code":0,"data":{"total":2,"list":[{"b":1,"a":2},{"a":3,"c":null}]}})");
  ASSERT_TRUE(t.ok()) << t.error().message();
  EXPECT_EQ(t->cols, (Cols{"b", "a", "c"}));
  // A key missing from a row gives no cell, as with b in the second row, while a null gives an
  // empty one, as with c.
  EXPECT_EQ(show(*t), (std::vector<std::string>{"a=2;b=1;", "a=3;c=;"}));

  // These values would change if they passed through a double: 1.50 would lose its zero, and
  // 9007199254740993 is 2^53 + 1, which a double cannot hold.
  auto cells = parsePipeJSON(R"([{"n":1.50,"e":1e3,"o":{"b":1,"a":2},"s":"<x>","id":123456789012345678901234,"big":9007199254740993}])");
  ASSERT_TRUE(cells.ok());
  const pipeRow& r = cells->rows[0];
  EXPECT_EQ(r.at("n"), "1.50");
  EXPECT_EQ(r.at("e"), "1e3");
  EXPECT_EQ(r.at("o"), R"({"a":2,"b":1})");
  EXPECT_EQ(r.at("s"), "<x>");
  EXPECT_EQ(r.at("id"), "123456789012345678901234");
  EXPECT_EQ(r.at("big"), "9007199254740993");

  auto nested = parsePipeJSON(R"([{"o":{"t":"a<b","n":[1.0,true]}}])");
  ASSERT_TRUE(nested.ok());
  EXPECT_EQ(nested->rows[0].at("o"), R"({"n":[1.0,true],"t":"a\u003cb"})");
}

TEST(PipeJSON, FindsTheArrayUnderListKeys) {
  struct Case {
    const char* text;
    std::vector<std::string> rows;
    Cols cols;
  };
  // A list key counts only if it leads to an array, so the items object is passed over for data,
  // and list wins over data whatever their order in the text. Three nested data levels are
  // searched; with a fourth, the whole object becomes one row. A repeated key keeps its last
  // value. Scalars go trimmed under 值 and nulls are dropped, but an empty object still makes a
  // row.
  const Case cases[] = {
      {R"({"items":{"x":1},"data":[{"k":1}]})", {"k=1;"}, {"k"}},
      {R"({"data":[{"k":2}],"list":[{"k":1}]})", {"k=1;"}, {"k"}},
      {R"({"list":[]})", {}, {}},
      {R"({"name":"x"})", {"name=x;"}, {"name"}},
      {R"({"a":1,"a":2})", {"a=2;"}, {"a"}},
      {R"({"data":{"data":{"data":{"list":[{"k":1}]}}}})", {"k=1;"}, {"k"}},
      {R"({"data":{"data":{"data":{"data":{"list":[{"k":1}]}}}}})",
       {R"(data={"data":{"data":{"data":{"list":[{"k":1}]}}}};)"},
       {"data"}},
      {R"([1,"  a  ",null,[2,3]])", {"值=1;", "值=a;", "值=[2,3];"}, {"值"}},
      {R"([{}])", {""}, {}},
  };
  for (const auto& c : cases) {
    auto t = parsePipeJSON(c.text);
    ASSERT_TRUE(t.ok()) << c.text << ": " << t.error().message();
    EXPECT_EQ(show(*t), c.rows) << c.text;
    EXPECT_EQ(t->cols, c.cols) << c.text;
  }
}

TEST(PipeJSON, Failures) {
  struct Case {
    const char* text;
    const char* err;
  };
  // Blank text and broken JSON have separate messages, and valid JSON that is a bare number or
  // string is refused too.
  const Case cases[] = {
      {"  ", "源文件不是 JSON"},
      {"[{\"a\":1}", "源文件不是合法 JSON"},
      {"{}", "JSON 对象没有字段"},
      {"12", "JSON 须是数组或对象"},
      {"\"x\"", "JSON 须是数组或对象"},
  };
  for (const auto& c : cases) {
    auto t = parsePipeJSON(c.text);
    ASSERT_FALSE(t.ok()) << c.text;
    EXPECT_EQ(t.error().message(), c.err) << c.text;
  }
}

TEST(PipeCSV, HeaderRecordsAndLenientQuotes) {
  auto t = parsePipeCSV(
      "name, price,name\r\n"
      "\"a, b\",1,c\n"
      "x,2,y,extra\n"
      ",,\n"
      "\n"
      "q\"uote,\"multi\nline\",\"he said \"\"hi\"\"\"\n"
      "short\n");
  ASSERT_TRUE(t.ok()) << t.error().message();
  // The repeated header stays in cols, although a row can hold only one cell per name.
  EXPECT_EQ(t->cols, (Cols{"name", "price", "name"}));
  // With name twice, the later field wins: the first record gives c, not "a, b". In the last
  // record the third field is missing, so it does not overwrite "short". The extra fourth field is
  // dropped, and records with only empty fields make no row.
  EXPECT_EQ(show(*t), (std::vector<std::string>{
                          "name=c;price=1;",
                          "name=y;price=2;",
                          "name=he said \"hi\";price=multi\nline;",
                          "name=short;",
                      }));

  // The quote before y is followed by neither a comma nor a line end, so it is kept as text and
  // the field runs on to the next quote.
  auto lazy = parsePipeCSV("a,b\n\"x\"y\",z\n");
  ASSERT_TRUE(lazy.ok());
  EXPECT_EQ(lazy->rows[0].at("a"), "x\"y");
  EXPECT_EQ(lazy->rows[0].at("b"), "z");

  // A header with only blank names is a different failure from a text with no records at all.
  auto blank = parsePipeCSV(" , \n1,2\n");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().message(), "CSV 缺少表头");
  auto empty = parsePipeCSV("\n\n");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "CSV 是空的");
}

TEST(PipeMarkdown, TablesAndBlocks) {
  // The prose and the fence lines around the table are ignored, and colons for alignment are
  // accepted in the separator.
  auto fenced = parsePipeMarkdown("说明\n```\n| a | b |\n|---|:-:|\n| 1 | 2 |\n```\n");
  ASSERT_TRUE(fenced);
  EXPECT_EQ(fenced->cols, (Cols{"a", "b"}));
  EXPECT_EQ(show(*fenced), (std::vector<std::string>{"a=1;b=2;"}));

  // A block without a separator is skipped; the next table is found; of two tables the first wins.
  auto second = parsePipeMarkdown("| x | y |\n| 1 | 2 |\n\n| a |\n| --- |\n| 9 |\n| - |\n\n| z |\n|---|\n| 0 |\n");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->cols, (Cols{"a"}));
  // The line "| - |" after the data is taken as another separator, so it adds no row.
  EXPECT_EQ(show(*second), (std::vector<std::string>{"a=9;"}));

  // Separator on the third line: the second line is data.
  auto third = parsePipeMarkdown("| a | b |\n| 1 | 2 |\n|---|---|\n| 3 | 4 |");
  ASSERT_TRUE(third);
  EXPECT_EQ(show(*third), (std::vector<std::string>{"a=1;b=2;", "a=3;b=4;"}));

  auto headerOnly = parsePipeMarkdown("| a | b |\n| --- | --- |\n");
  ASSERT_TRUE(headerOnly);
  EXPECT_EQ(headerOnly->cols, (Cols{"a", "b"}));
  EXPECT_TRUE(headerOnly->rows.empty());

  // Pipes alone do not make a table without a separator, and separators alone leave no header.
  EXPECT_FALSE(parsePipeMarkdown("just | prose\nmore | prose\n"));
  EXPECT_FALSE(parsePipeMarkdown("| --- |\n| --- |\n"));
}

TEST(PipeHTML, TablesCellsAndFailures) {
  auto t = parsePipeHTML(
      "<p>x</p><TABLE class=t><tr><th> 名称 </th><th>价格</th></tr>"
      "<tr><td><b>A</b><BR/>B &amp; C</td><td>1&nbsp;&nbsp;2</td></tr>"
      "<tr><td> </td><td></td></tr></table><table><tr><td>z</td></tr></table>");
  ASSERT_TRUE(t.ok()) << t.error().message();
  EXPECT_EQ(t->cols, (Cols{"名称", "价格"}));
  // Tag names match in either case and BR becomes a space. Entities are decoded, and the two
  // non-breaking spaces shrink to one. The row of blank cells is dropped, and the second table is
  // not read.
  EXPECT_EQ(show(*t), (std::vector<std::string>{"价格=1 2;名称=A B & C;"}));

  // Cells and rows need their closing tags: the table is found here, but nothing in it can be
  // read. Without the closing table tag, as below, no table is found at all.
  auto open = parsePipeHTML("<table><tr><td>a<tr><td>b</table>");
  ASSERT_FALSE(open.ok());
  EXPECT_EQ(open.error().message(), "HTML 表是空的");
  auto none = parsePipeHTML("<table><tr><td>a</td></tr>");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "源文件里没有 HTML 表");
}

TEST(PipeSource, ChoosesTheReader) {
  struct Case {
    const char* path;
    std::string text;
    std::vector<std::string> rows;  // empty with err set: a failure
    const char* err;
  };
  // Content outranks the extension: JSON and HTML are recognised in a .csv path, and comma text in
  // a .txt path. The extension matters for a single column, which a.CSV accepts in capitals while
  // "two words" in a .txt is refused. A leading byte order mark is dropped first, so one followed
  // by blanks counts as empty.
  const Case cases[] = {
      {"a.csv", "\xEF\xBB\xBF[{\"k\":1}]", {"k=1;"}, nullptr},
      {"a.csv", "\xEF\xBB\xBFname,v\nx,1\n", {"name=x;v=1;"}, nullptr},
      {"a.csv", "<table><tr><td>h</td></tr><tr><td>1</td></tr></table>", {"h=1;"}, nullptr},
      {"a.txt", "a,b\n1,2\n", {"a=1;b=2;"}, nullptr},
      {"dir.x/a.CSV", "name\nx\n", {"name=x;"}, nullptr},
      {"a.md", "| a |\n|---|\n| 1 |\n", {"a=1;"}, nullptr},
      {"a.txt", "two words", {}, "认不出表格。支持 JSON 数组或带 list/items/data/skus 的对象、CSV、Markdown 表、HTML 表"},
      {"a.json", "\xEF\xBB\xBF  \n", {}, "源文件是空的"},
      {"a.json", "[1,", {}, "源文件不是合法 JSON"},
  };
  for (const auto& c : cases) {
    auto t = parsePipeSource(c.path, c.text);
    // A null err marks a case that must succeed. Failures are checked on their message alone and
    // skip the row check, as there is no table to read.
    if (c.err != nullptr) {
      ASSERT_FALSE(t.ok()) << c.text;
      EXPECT_EQ(t.error().message(), c.err) << c.text;
      continue;
    }
    ASSERT_TRUE(t.ok()) << c.text << ": " << t.error().message();
    EXPECT_EQ(show(*t), c.rows) << c.text;
  }
}

}  // namespace
}  // namespace tevako::kernel::tool::data
