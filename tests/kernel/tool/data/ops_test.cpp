// The datapipe operators and writers.
#include "kernel/tool/data/ops.h"

#include <gtest/gtest.h>

#include "kernel/tool/data/render.h"

namespace tevako::kernel::tool::data {
namespace {

using Cols = std::vector<std::string>;

// Builds one row per cell. The text <missing> gives a row without that column at all, which the
// tests need to tell apart from a column holding an empty string.
pipeRows rowsOf(const std::string& col, const std::vector<std::string>& cells) {
  pipeRows rows;
  for (const auto& c : cells) {
    pipeRow r;
    if (c != "<missing>") r.set(col, c);
    rows.push_back(std::move(r));
  }
  return rows;
}

// Reads one column back in row order, so the result of a filter or sort can be compared as a plain
// list.
std::vector<std::string> column(const pipeRows& rows, const std::string& col) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.at(col));
  return out;
}

TEST(PipeWhere, ParsesAndFilters) {
  struct Case {
    const char* text;
    const char* col;
    const char* op;
    const char* value;
  };
  // Full-width ＝ and ！ are read like their ASCII forms. In a=b!=c the != wins over the earlier =,
  // which makes a=b the column name. An empty value is allowed and asks for blank cells.
  const Case ok[] = {
      {"分类=吊灯", "分类", "=", "吊灯"},
      {"分类＝吊灯", "分类", "=", "吊灯"},
      {"分类！=吊灯", "分类", "!=", "吊灯"},
      {"  分类  !=  吊灯 ", "分类", "!=", "吊灯"},
      {"a=b!=c", "a=b", "!=", "c"},
      {"备注=", "备注", "=", ""},
  };
  for (const auto& c : ok) {
    auto w = parsePipeWhere(c.text);
    ASSERT_TRUE(w.ok() && w->has_value()) << c.text;
    EXPECT_EQ(**w, (pipeWhere{c.col, c.op, c.value})) << c.text;
  }
  // Blank text is neither an error nor a condition: the result is ok but holds no value, which
  // means no filtering.
  auto none = parsePipeWhere("  ");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(parsePipeWhere("价格>100").error().message(),
            "校验未过：where 须是 字段=值 或 字段!=值。调整：例如 分类=吊灯。留空表示不过滤");
  EXPECT_EQ(parsePipeWhere("=吊灯").error().message(), "校验未过：where 缺少字段名。调整：写成 字段=值 或 字段!=值");

  pipeRows rows = rowsOf("备注", {" 吊灯 ", "", "<missing>", "Lamp"});
  // The empty cell and the row without the column both match an empty value.
  EXPECT_EQ(pipeFilter(rows, {"备注", "=", ""}).size(), 2u);
  // Cells are trimmed for the comparison only; the row that passes keeps its spaces.
  EXPECT_EQ(column(pipeFilter(rows, {"备注", "=", "吊灯"}), "备注"), (Cols{" 吊灯 "}));
  // The comparison minds case, so Lamp differs from lamp and all four rows pass.
  EXPECT_EQ(pipeFilter(rows, {"备注", "!=", "lamp"}).size(), 4u);
  // An unknown column reads as empty in each row: = 1 matches none of them and != 1 matches all
  // four.
  EXPECT_EQ(pipeFilter(rows, {"x", "=", "1"}).size(), 0u);
  EXPECT_EQ(pipeFilter(rows, {"x", "!=", "1"}).size(), 4u);
}

TEST(PipeSortSpec, Parses) {
  struct Case {
    const char* text;
    const char* col;
    bool desc;
  };
  // A leading minus means descending, but a lone - is taken as a column name. Direction words work
  // in any case and in Chinese, and blank text yields an empty column name, not an error.
  const Case ok[] = {
      {"价格", "价格", false}, {"-价格", "价格", true},      {"-", "-", false},
      {"价格 desc", "价格", true}, {"价格  DESC", "价格", true}, {"价格 降序", "价格", true},
      {"价格 升序", "价格", false}, {"价格 Ascending", "价格", false}, {"", "", false},
  };
  for (const auto& c : ok) {
    auto s = parsePipeSort(c.text);
    ASSERT_TRUE(s.ok()) << c.text;
    EXPECT_EQ(*s, (pipeSortBy{c.col, c.desc})) << c.text;
  }
  for (const char* bad : {"价格 down", "a b c"}) {
    auto s = parsePipeSort(bad);
    ASSERT_FALSE(s.ok()) << bad;
    EXPECT_EQ(s.error().message(), "校验未过：sort 只接受列名，或列名加 desc。调整：例如 sort=价格 或 sort=价格 desc");
  }
}

TEST(PipeSort, NumericTextualEmptyLastAndStable) {
  pipeRows rows = rowsOf("p", {"10", "9", "", "100"});
  pipeSort(rows, "p", false);
  // Numeric order; as text, 10 and 100 would both come before 9. The empty cell stays last in the
  // descending run too, so descending is not the plain reverse.
  EXPECT_EQ(column(rows, "p"), (Cols{"9", "10", "100", ""}));
  pipeSort(rows, "p", true);
  EXPECT_EQ(column(rows, "p"), (Cols{"100", "10", "9", ""}));

  rows = rowsOf("p", {"10", "9", "n/a"});
  pipeSort(rows, "p", false);
  // One cell that is no number turns the whole column to text order, where 10 comes before 9.
  EXPECT_EQ(column(rows, "p"), (Cols{"10", "9", "n/a"}));

  // Equal keys keep their order both ways; 1 and 1.0 are equal numbers.
  rows = rowsOf("p", {"1", "2", "1.0", "0x1p1"});
  // Tags each row with its starting position, since 1 and 1.0, or 2 and 0x1p1, tie on p and their
  // order would not show there.
  for (size_t i = 0; i < rows.size(); ++i) rows[i].set("i", std::to_string(i));
  pipeSort(rows, "p", false);
  EXPECT_EQ(column(rows, "i"), (Cols{"0", "2", "1", "3"}));
  pipeSort(rows, "p", true);
  // Ties keep their order in the descending run: 1 before 3 and 0 before 2. Reversing the
  // ascending result would give 3, 1, 2, 0.
  EXPECT_EQ(column(rows, "i"), (Cols{"1", "3", "0", "2"}));

  // "1,200" is no number, so the column sorts as text.
  rows = rowsOf("p", {"3", "1,200", "20"});
  pipeSort(rows, "p", false);
  EXPECT_EQ(column(rows, "p"), (Cols{"1,200", "20", "3"}));
}

TEST(PipeSort, NumberReading) {
  for (const char* yes : {"1", "-2.5", "+3e2", "0x1.8p3", "Inf", "-infinity", "NaN", ".5"}) {
    EXPECT_TRUE(pipeNumber(yes).has_value()) << yes;
  }
  // The whole text has to be a number: blanks around it, thousands separators and values too large
  // for a double are refused, and so is hexadecimal without a p exponent.
  for (const char* no : {"1e400", "1,200", "0x1A", "nan(1)", " 1", "1 ", "abc", ""}) {
    EXPECT_FALSE(pipeNumber(no).has_value()) << no;
  }
  // Hexadecimal 1.8 is 1.5, times 2 to the power 3 makes 12.
  EXPECT_EQ(*pipeNumber("0x1.8p3"), 12.0);
}

TEST(PipeGroup, GroupsAggregatesAndCountColumn) {
  pipeRows rows;
  const char* data[][3] = {{"A", "x", "1"}, {"B", "y", "2"}, {"A", "x", "3"}};
  for (auto& d : data) {
    pipeRow r;
    r.set("分类", d[0]);
    r.set("名称", d[1]);
    r.set("价格", d[2]);
    rows.push_back(r);
  }
  auto g = pipeGroup(rows, {"名称", "分类", "价格"}, "分类");
  // The group column and the count move to the front, whatever their place in the input; the other
  // columns keep their order.
  EXPECT_EQ(g.cols, (Cols{"分类", "条数", "名称", "价格"}));
  ASSERT_EQ(g.rows.size(), 2u);
  // Group A has 名称 x twice and shows it once, while its prices 1 and 3 differ and are joined.
  EXPECT_EQ(g.rows[0].cells, (pipeRow{{{"分类", "A"}, {"条数", "2"}, {"名称", "x"}, {"价格", "1、3"}}}.cells));
  EXPECT_EQ(g.rows[1].cells, (pipeRow{{{"分类", "B"}, {"条数", "1"}, {"名称", "y"}, {"价格", "2"}}}.cells));

  // Gives the data a 条数 column of its own, so the count has to go under 分组条数 and the data's values
  // survive.
  for (auto& r : rows) r.set("条数", "5");
  auto taken = pipeGroup(rows, {"分类", "条数"}, "分类");
  EXPECT_EQ(taken.cols, (Cols{"分类", "分组条数", "条数"}));
  EXPECT_EQ(taken.rows[0].at("分组条数"), "2");
  EXPECT_EQ(taken.rows[0].at("条数"), "5");

  // After grouping, the group and count columns stay in front even if select doesn't name them.
  EXPECT_EQ(pipeSelect(g.cols, {"名称"}, "分类"), (Cols{"分类", "条数", "名称"}));
  EXPECT_EQ(pipeSelect(taken.cols, {"条数"}, "分类"), (Cols{"分类", "分组条数", "条数"}));
  // Names are split at both kinds of comma, repeats and blanks are dropped, and a name is not
  // checked against the existing columns.
  EXPECT_EQ(pipeSelect({"a", "b"}, splitPipeCols("名称,名称，价格, ,x"), ""), (Cols{"名称", "价格", "x"}));
  // A select without any name returns the columns untouched, including the repeated and the empty
  // one.
  EXPECT_EQ(pipeSelect({"a", "", "a"}, splitPipeCols(" , "), ""), (Cols{"a", "", "a"}));
}

TEST(PipeSparse, ReportsColumnsEmptyInHalfTheRows) {
  pipeRows rows(4);
  rows[0].set("a", "1");
  rows[1].set("a", "1");
  rows[2].set("a", " ");
  rows[0].set("b", "1");
  rows[1].set("b", "1");
  rows[2].set("b", "1");
  // Column a has a blank cell in row 2 and none in row 3, so 2 of 4 are empty and the half mark is
  // met. Column b misses 1 of 4 and isn't reported.
  EXPECT_EQ(pipeSparse({"a", "b", "c"}, rows), "a（空2/4）、c（空4/4）");
  EXPECT_EQ(pipeSparse({"b"}, rows), "无");
  EXPECT_EQ(pipeSparse({}, rows), "无");
  EXPECT_EQ(pipeSparse({"a"}, {}), "无");
}

TEST(PipeRender, InfersTheFormat) {
  struct Case {
    const char* dest;
    const char* as;
    const char* want;  // the format, or the refusal
  };
  // A filled as beats the suffix and is read trimmed and in any case. The suffix comes from the
  // last path part, so the dot in 工件.d/list doesn't count.
  const Case cases[] = {
      {"草稿/x.json", "MD", "table"},
      {"草稿/x.json", " Markdown ", "table"},
      {"草稿/x.json", "TABLE", "table"},
      {"工件/a.HTM", "", "html"},
      {"工件/a.md", "", "table"},
      {"工件/a.csv", "", "csv"},
      {"工件/a.JSON", "", "json"},
      {"草稿/x.md", "json", "json"},
      {"草稿/x.md", "XLSX", "校验未过：as 只能是 table、json、csv、html。调整：当前填写的是 xlsx"},
      {"工件/list", "", "校验未过：无法从目标后缀推断写出格式。调整：as 请填 table、json、csv 或 html"},
      {"工件.d/list", "", "校验未过：无法从目标后缀推断写出格式。调整：as 请填 table、json、csv 或 html"},
  };
  for (const auto& c : cases) {
    auto f = inferPipeAs(c.dest, c.as);
    EXPECT_EQ(f.ok() ? *f : f.error().message(), c.want) << c.dest << " " << c.as;
  }
  EXPECT_EQ(renderPipe("xml", {}, {}).error().message(), "不支持的写出格式 xml");
}

TEST(PipeRender, WritesEachFormatByteForByte) {
  pipeRows rows(2);
  rows[0].set("名称", "灯");
  rows[0].set("价格", "12");
  rows[1].set("名称", "a|b\nc");
  rows[1].set("价格", " Tom & Jerry's <b> \"x\", ok");
  // This column isn't in cols, so no writer may show it.
  rows[1].set("隐藏", "never");
  // 名称 is asked for twice, and each writer has to repeat it, even JSON, where the object then
  // carries the same key twice.
  const Cols cols{"名称", "价格", "名称"};

  // Markdown trims the cell, escapes the pipe and turns the line break into a space; HTML marks
  // pass through unchanged.
  EXPECT_EQ(pipeMarkdown(cols, rows),
            "| 名称 | 价格 | 名称 |\n"
            "| --- | --- | --- |\n"
            "| 灯 | 12 | 灯 |\n"
            "| a\\|b c | Tom & Jerry's <b> \"x\", ok | a\\|b c |\n");
  EXPECT_EQ(pipeJSON(cols, rows),
            "[\n"
            "  {\"名称\": \"灯\", \"价格\": \"12\", \"名称\": \"灯\"},\n"
            "  {\"名称\": \"a|b\\nc\", \"价格\": \" Tom \\u0026 Jerry's \\u003cb\\u003e \\\"x\\\", ok\", \"名称\": \"a|b\\nc\"}\n"
            "]\n");
  // A cell is quoted for a comma, a quote, a line break or a leading space, and inner quotes are
  // doubled.
  EXPECT_EQ(*pipeCSV(cols, rows),
            "名称,价格,名称\n"
            "灯,12,灯\n"
            "\"a|b\nc\",\" Tom & Jerry's <b> \"\"x\"\", ok\",\"a|b\nc\"\n");
  EXPECT_EQ(pipeHTML(cols, rows),
            "<table>\n<thead><tr><th>名称</th><th>价格</th><th>名称</th></tr></thead>\n<tbody>\n"
            "<tr><td>灯</td><td>12</td><td>灯</td></tr>\n"
            "<tr><td>a|b\nc</td><td> Tom &amp; Jerry&#39;s &lt;b&gt; &#34;x&#34;, ok</td><td>a|b\nc</td></tr>\n"
            "</tbody>\n</table>\n");

  pipeRows odd(1);
  odd[0].set("c", "\\.");
  odd[0].set("d", "");
  // A cell of exactly backslash and dot is quoted although it holds no separator, while an empty
  // cell is written bare.
  EXPECT_EQ(*pipeCSV({"c", "d"}, odd), "c,d\n\"\\.\",\n");
  // A lone 0xff byte is not valid UTF-8, so the JSON writer puts the replacement character in its
  // place.
  odd[0].set("c", "\xff");
  EXPECT_EQ(pipeJSON({"c"}, odd), "[\n  {\"c\": \"\\ufffd\"}\n]\n");
}

TEST(PipeRender, EmptyForms) {
  pipeRows two(2);
  // Two rows without columns: Markdown falls back to its placeholder, while the other writers
  // still put out one empty record per row. CSV gives three line breaks, one for the header and
  // two for the rows.
  EXPECT_EQ(pipeMarkdown({}, two), "| 项 |\n| --- |\n| （空列表） |\n");
  EXPECT_EQ(pipeJSON({}, two), "[\n  {},\n  {}\n]\n");
  EXPECT_EQ(*pipeCSV({}, two), "\n\n\n");
  EXPECT_EQ(pipeHTML({}, two), "<table>\n<thead><tr></tr></thead>\n<tbody>\n<tr></tr>\n<tr></tr>\n</tbody>\n</table>\n");
  // With a column but no rows the header is written alone, without the placeholder.
  EXPECT_EQ(pipeMarkdown({"a"}, {}), "| a |\n| --- |\n");
  EXPECT_EQ(pipeJSON({"a"}, {}), "[\n]\n");
  EXPECT_EQ(*pipeCSV({"a"}, {}), "a\n");
  EXPECT_EQ(pipeHTML({"a"}, {}), "<table>\n<thead><tr><th>a</th></tr></thead>\n<tbody>\n</tbody>\n</table>\n");
}

}  // namespace
}  // namespace tevako::kernel::tool::data
