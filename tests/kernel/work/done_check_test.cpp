/*
 * Checks CheckDone, which reads conditions out of an item's DoneWhen text and holds them against
 * real files under a site folder. The fixture builds a fresh site on disk for each of its tests,
 * and check() wraps a condition and optional targets into an item. The result pairs a verdict with
 * a text that names the failures, or says that there was nothing to check. The last tests call the
 * parsing helpers directly and need no files.
 */
#include "kernel/work/done_check.h"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tevako::kernel::work {
// Stays outside the unnamed namespace so that googletest can find it by argument-dependent lookup
// when it prints a failed comparison.
void PrintTo(const DoneCheck& c, std::ostream* os) { *os << "{" << c.passed << ", \"" << c.text << "\"}"; }

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using tevako::testing::HasMessage;
using tevako::testing::TempDir;

// A site with pages, a folder, data files of every kind and a link that
// leads out of the site.
class DoneCheckTest : public ::testing::Test {
 protected:
  DoneCheckTest() {
    site_.write("网页/a.html", "<p>x</p>");
    fs::create_directories(site_ / "网页/sub");
    // The rows sit in an array at data.list, and text follows the JSON value; the count must still
    // be 5.
    site_.write("data/list.json", R"({"data":{"list":[{"a":1},{"a":2},{"a":3},{"a":4},{"a":5}]}} 之后的字不读)");
    site_.write("数据/三.json", R"(["a","b","c"])");
    // Mixes real values with blanks: 0 and false count as filled, while [], {} and a string of
    // spaces count as empty. The first key has spaces around 名称 and must still match the plain
    // column name.
    site_.write("rows.json",
                R"([{" 名称 ":"甲","价格":0,"在售":false,"标签":[]},{"名称":"乙","价格":" ","在售":true,"标签":{}}])");
    site_.write("obj.json", R"({"foo":[1]})");
    site_.write("bad.json", "{");
    // The byte 0xFF never occurs in UTF-8, so this file fails as text before any JSON parsing.
    site_.write("bin.json", "[\"\xff\"]");
    // Holds an escaped pipe, a row with an empty cell and a row with more cells than the header;
    // all three rows count.
    site_.write("t.md", "说明\n\n| 名称 | 备注 |\n|:---|---:|\n| 甲 | a\\|b |\n| 乙 |  |\n| 丙 | x | 多余 |\n");
    site_.write("two.md", "| 名称 |\n| -- |\n| 甲 |\n");
    site_.write("empty.md", "| 名称 |\n| --- |\n");
    // Starts with a byte order mark and a blank line before the header, and has another blank line
    // between rows. The quoted cells contain a comma and a doubled quote, so the data rows number
    // 2.
    site_.write("bom.csv", "\xEF\xBB\xBF\n名称, 价格\n甲,1\n\n\"乙,丙\",\"2\"\"\"\n");
    site_.write("badquote.csv", "名称\na\"b\n");
    site_.write("dup.md", "| 名称 | 价格 | 价格 |\n|---|---|---|\n| 甲 | 1 |\n| 乙 | 2 | 3 |\n");
    site_.write("short.csv", "名称,价格\n甲\n");
    outside_.write("secret.json", "[1,2,3]");
    // One link is to a folder, the other straight to a file. The target holds three entries, so a
    // count condition of 3 would pass if the link were followed.
    fs::create_directory_symlink(outside_.path(), site_ / "网页/out");
    fs::create_symlink(outside_ / "secret.json", site_ / "link.json");
  }

  // The item carries nothing but the condition and the targets, so a fallback to the item's own
  // paths can only come from the targets.
  DoneCheck check(std::string doneWhen, std::vector<std::string> targets = {}) const {
    WorkItem it;
    it.ID = "t1";
    it.DoneWhen = std::move(doneWhen);
    it.Targets = std::move(targets);
    return CheckDone(site_.path().string(), it);
  }

  TempDir site_;
  TempDir outside_;
};

TEST_F(DoneCheckTest, Conditions) {
  struct Row {
    std::string doneWhen;
    std::vector<std::string> targets;
    DoneCheck want;
  };
  // Wording that matches no condition passes with a note. Failures of 文件不存在 are listed before
  // those of 文件存在, whatever their order in the text. A folder is not a file in either condition.
  // Full-width １２ is read as 12, and a number too large for 64 bits is held at the maximum. Row
  // numbers in messages start at 1 and skip the header. When the named file is no data file, the
  // targets supply one, but a missing data file is reported instead of being replaced by
  // rows.json.
  const std::vector<Row> rows = {
      {"做完就行", {}, {true, "无可验收条件"}},
      {"条数不等于 5，条数多于 5", {}, {true, "无可验收条件"}},
      {"文件存在：网页/a.html", {}, {true, ""}},
      {"文件存在：「网页/a.html」", {}, {true, ""}},
      {"文件存在: `file:网页\\a.html`", {}, {true, ""}},
      {"文件存在：/网页/a.html", {}, {true, ""}},
      {"文件存在：网页/sub", {}, {false, "文件不存在：网页/sub"}},
      {"文件不存在：网页/sub，文件不存在：网页/gone.html", {}, {true, ""}},
      {"文件不存在：网页/a.html", {}, {false, "文件还在：网页/a.html"}},
      {"文件存在：网页/x.html；文件不存在：网页/a.html", {}, {false, "文件还在：网页/a.html；文件不存在：网页/x.html"}},
      {"文件存在：../etc/passwd", {}, {false, "../etc/passwd：路径不在站点内"}},
      {"文件存在：c:/x.json", {}, {false, "c:/x.json：路径不在站点内"}},
      {"文件存在：网页/out/secret.json", {}, {false, "网页/out/secret.json：路径不在站点内"}},
      {"文件存在：link.json 条数等于 3", {}, {false, "link.json：路径不在站点内"}},
      {"文件存在：data/list.json 条数等于 5", {}, {true, ""}},
      {"文件存在：data/list.json 条数等于：１２", {}, {false, "data/list.json 条数 5，不等于 12（json，不含表头）"}},
      {"文件存在：data/list.json 条数不少于 3 条数不小于 10", {}, {false, "data/list.json 条数 5，少于 10（json，不含表头）"}},
      {"文件存在：data/list.json 条数不少于 99999999999999999999", {},
       {false, "data/list.json 条数 5，少于 9223372036854775807（json，不含表头）"}},
      {"文件存在：数据/三.json 条数等于 3 列不为空：名称", {}, {false, "数据/三.json 没有列「名称」"}},
      {"文件存在：rows.json 列不为空：名称 列不为空：在售", {}, {true, ""}},
      {"文件存在：rows.json 列不为空：价格", {}, {false, "rows.json 第 2 行列「价格」为空"}},
      {"文件存在：rows.json 列不为空：标签", {}, {false, "rows.json 第 1 行列「标签」为空"}},
      {"文件存在：obj.json 条数不少于 1", {}, {false, "obj.json：不是 JSON 数组"}},
      {"文件存在：bad.json 条数不少于 1", {}, {false, "bad.json：不是 JSON"}},
      {"文件存在：bin.json 条数不少于 1", {}, {false, "读不到 bin.json：不是 UTF-8 文本"}},
      {"文件存在：t.md 条数等于 3 列不为空：名称", {}, {true, ""}},
      {"文件存在：t.md 列不为空：备注", {}, {false, "t.md 第 2 行列「备注」为空"}},
      {"文件存在：two.md 条数等于 1", {}, {false, "two.md：不是 Markdown 表"}},
      {"文件存在：empty.md 条数等于 0", {}, {true, ""}},
      {"文件存在：empty.md 列不为空：名称", {}, {false, "empty.md 没有数据行，列「名称」为空"}},
      {"文件存在：bom.csv 条数等于 2 列不为空：价格", {}, {true, ""}},
      {"文件存在：badquote.csv 条数等于 1", {}, {false, "badquote.csv：不是 CSV"}},
      // A short line has every column of its header, blank; of two columns
      // with one name the later one counts.
      {"文件存在：dup.md 列不为空：价格", {}, {false, "dup.md 第 1 行列「价格」为空"}},
      {"文件存在：short.csv 列不为空：价格", {}, {false, "short.csv 第 1 行列「价格」为空"}},
      // Fallbacks: the paths of the text, then of the item.
      {"条数不少于 3，数据在 rows.json", {}, {false, "rows.json 条数 2，少于 3（json，不含表头）"}},
      {"文件存在：网页/a.html 条数不少于 1", {"网页/a.html", "data/list.json"}, {true, ""}},
      {"文件存在：missing.csv 条数不少于 1", {"rows.json"}, {false, "文件不存在：missing.csv"}},
      {"条数不少于 1", {}, {false, "有条数或列条件，但没有可核对的 json、markdown 或 csv"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.doneWhen);
    EXPECT_EQ(check(row.doneWhen, row.targets), row.want);
  }
}

TEST_F(DoneCheckTest, SizeLimit) {
  std::string exact = "[1]";
  // Pads with spaces to exactly the limit. Trailing blanks leave the JSON valid, so the count
  // stays 1 and only the size is tested.
  exact.resize(kMaxDoneFile, ' ');
  site_.write("big.json", exact);
  // One byte more is refused, so the limit itself is still allowed.
  site_.write("big2.json", exact + " ");
  EXPECT_EQ(check("文件存在：big.json 条数等于 1"), (DoneCheck{true, ""}));
  EXPECT_EQ(check("文件存在：big2.json 条数等于 1"),
            (DoneCheck{false, "读不到 big2.json：超过 16777216 字节，不按表验收"}));
}

// A wide header over many short lines: each line is read once, not once per
// column of the header.
TEST_F(DoneCheckTest, WideHeaderOverManyShortLines) {
  // With 200000 columns and as many rows, filling in each missing cell would mean 40 billion
  // cells, too many to build in a test.
  constexpr int kWide = 200000;
  std::string md = "|", csv;
  for (int i = 0; i < kWide; ++i) {
    md += "c" + std::to_string(i) + "|";
    csv += (i ? ",c" : "c") + std::to_string(i);
  }
  // The separator line has a single cell although the header has 200000, and the table must still
  // be accepted.
  md += "\n|---|\n";
  csv += "\n";
  for (int i = 0; i < kWide; ++i) {
    md += "|x|\n";
    csv += "x\n";
  }
  site_.write("wide.md", md);
  site_.write("wide.csv", csv);
  EXPECT_EQ(check("文件存在：wide.md 条数等于 200000 列不为空：c0"), (DoneCheck{true, ""}));
  // Each line fills only c0, so c7 is already blank on the first data row.
  EXPECT_EQ(check("文件存在：wide.csv 列不为空：c7"), (DoneCheck{false, "wide.csv 第 1 行列「c7」为空"}));
}

TEST_F(DoneCheckTest, SiteFolderAndPaths) {
  WorkItem it;
  it.DoneWhen = "文件存在：网页/a.html";
  EXPECT_EQ(CheckDone("  ", it), (DoneCheck{false, "网页/a.html：没有站点目录"}));
  // Two dots in a row are refused even inside a file name, not only as a path step of their own.
  EXPECT_THAT(siteDonePath(site_.path().string(), "a..b.json"), HasMessage("路径不在站点内"));
  // A trailing slash on the site, surrounding spaces, quote brackets and a backslash must all
  // resolve to the same file.
  auto full = siteDonePath(site_.path().string() + "/", " 「网页\\a.html」 ");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(fs::path(*full), fs::canonical(site_ / "网页/a.html"));
  EXPECT_THAT(readDoneFile((site_ / "网页/none.json").string()), HasMessage("文件不存在"));
  // A folder gives the same answer as a path that does not exist.
  EXPECT_THAT(readDoneFile((site_ / "网页/sub").string()), HasMessage("文件不存在"));
}

TEST(DoneCheckPieces, TextHelpers) {
  // Only digits are converted; the full-width comma stays.
  EXPECT_EQ(normDoneDigits("条数等于１２，第３"), "条数等于12，第3");
  // Quotes, the file: prefix and the outer slashes are nested, so stripping has to go on until
  // nothing more comes off. Without its colon, "file" is an ordinary name.
  EXPECT_EQ(trimDonePath(" `「\"file:/网页\\a.html/\"」` "), "网页/a.html");
  EXPECT_EQ(trimDonePath("file:"), "");
  EXPECT_EQ(trimDonePath("file"), "file");
  // The second argument lists paths to leave out, which is why 网页/a.html is absent. Brackets,
  // Chinese punctuation and the pipe end a path.
  EXPECT_THAT(pathsInDoneText("见 网页/a.html（首页）和 data/x.csv、清单.md，file:文档/b.md|备注", {"网页/a.html"}),
              ElementsAre("data/x.csv", "清单.md", "文档/b.md"));
  WorkItem it;
  it.TargetFile = "网页/a.html";
  it.Targets = {"网页/a.html", "uuid-1"};
  it.Inputs = {"file:物料/x.json"};
  it.Changed = {"\\草稿\\b.md"};
  it.Refs = {" "};
  // The order is target file, targets, inputs, changed files, refs. The repeated page and the
  // blank ref disappear, while a uuid is kept although it is no path.
  EXPECT_THAT(pathsOnItem(it), ElementsAre("网页/a.html", "uuid-1", "物料/x.json", "草稿/b.md"));
  // Only the extension at the very end counts, in any case, so c.md.html and a file inside dir.md
  // are left out.
  EXPECT_THAT(dataDoneFiles({"a.JSON", "b.Markdown", "c.md.html", "d.csv", "e", "dir.md/f"}),
              ElementsAre("a.JSON", "b.Markdown", "d.csv"));
}

TEST(DoneCheckPieces, CellsAndTableLines) {
  struct Row {
    std::string json, cell;
  };
  // Numbers keep their written form, so 1.50 does not become 1.5. Containers with content are
  // written compactly with sorted keys and "<" escaped, while empty ones give a blank cell.
  const std::vector<Row> rows = {
      {"0", "0"},          {"false", "false"}, {"true", "true"}, {"null", ""},     {"[]", ""},
      {"{}", ""},          {"1.50", "1.50"},   {"\" x \"", "x"}, {"[0]", "[0]"},
      {R"({"b":1,"a":["<",{"d":2,"c":1}]})", R"({"a":["\u003c",{"c":1,"d":2}],"b":1})"},
  };
  for (const Row& row : rows) EXPECT_EQ(jsonCell(row.json), row.cell) << row.json;

  EXPECT_THAT(splitPipeRow(" | a | b\\|c | "), ElementsAre("a", "b|c"));
  // A backslash is dropped before an ordinary character too, not only before a pipe.
  EXPECT_THAT(splitPipeRow("| 名\\称 |"), ElementsAre("名称"));
  // Two pipes enclose one empty cell, not zero cells.
  EXPECT_THAT(splitPipeRow("||"), ElementsAre(""));
  EXPECT_THAT(splitPipeRow("a|"), ElementsAre("a"));
  EXPECT_TRUE(isMDSep({"---", ":---:", " ---: ", "-----"}));
  // At least three dashes are needed per cell, and one short cell spoils the whole line.
  EXPECT_FALSE(isMDSep({"---", "--"}));
  EXPECT_FALSE(isMDSep({"- -"}));
  EXPECT_FALSE(isMDSep({":::"}));
}

TEST(DoneCheckPieces, ItemWantsAbsent) {
  auto item = [](std::string what, std::string goal, std::string doneWhen, std::string target) {
    WorkItem it;
    it.What = std::move(what);
    it.Goal = std::move(goal);
    it.DoneWhen = std::move(doneWhen);
    it.TargetFile = std::move(target);
    return it;
  };
  struct Row {
    std::string name;
    WorkItem item;
    bool want;
  };
  // An explicit 文件不存在 condition wins over a ban in the goal, but the ban wins over a mere wish to
  // delete in What. Without such a condition the item also has to name a site file; one in the
  // work folder is not enough.
  const std::vector<Row> rows = {
      {"delete a named page", item("删除 网页/old.html", "", "", "网页/old.html"), true},
      {"but told not to", item("删除 网页/old.html", "不要删除别的页", "", "网页/old.html"), false},
      {"an absent condition wins", item("改标题", "禁止删除", "文件不存在：网页/old.html", ""), true},
      {"no site file named", item("删除 旧记录", "", "", "工件/chat/w-1/x.md"), false},
      {"deletefile in any case", item("DeleteFile 一下", "", "", "网页/old.html"), true},
      {"confirmed gone", item("清理", "确认消失", "", "网页/old.html"), true},
      {"nothing about deleting", item("改标题", "", "", "网页/a.html"), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ItemWantsAbsent(row.item), row.want);
  }
}

}  // namespace
}  // namespace tevako::kernel::work
