// The export tool over a real site store in a temporary folder.
#include "kernel/tool/data/export.h"

#include <gtest/gtest.h>

#include "site_store.h"

namespace tevako::kernel::tool::data {
namespace {

class ExportTest : public SiteStoreTest {
 protected:
  // With as left empty the tool picks the mode itself; marker matters to as=embed.
  core::Result<std::string> run(std::string src, std::string dest, std::string as = "", std::string marker = "") {
    return exportFile(&env_, store_, {std::move(src), std::move(dest), std::move(as), std::move(marker)});
  }
};

TEST_F(ExportTest, ChoosesTheModeAndWrites) {
  const std::string list = R"({"data":{"list":[{"b":"x|y\nz","a":1},{"a":90071992547409931},{"a":2.50,"b":null}]}})";
  put("工件/list.json", list);
  put("工件/note.txt", "not json");
  env_.WorkProof.armed = true;

  auto table = run(" 工件/list.json ", " 草稿/商品.md ");
  ASSERT_TRUE(table.ok()) << table.error().message();
  // Columns are the sorted union of the keys, so a precedes b although the first item starts with
  // b. A pipe is escaped, a line break becomes a space, and null and a missing key both give an
  // empty cell.
  const std::string md =
      "| a | b |\n| --- | --- |\n| 1 | x\\|y z |\n| 90071992547409931 |  |\n| 2.50 |  |\n";
  EXPECT_EQ(got("草稿/商品.md"), md);
  // The 76 counts the table's characters with line breaks: 10 and 14 for the two head lines, then
  // 15, 25 and 12 for the rows.
  EXPECT_EQ(*table, "已从 工件/list.json 以 table 写出 草稿/商品.md，共 76 字。完整内容在磁盘，不要把全文再 readfile / writefile。");
  EXPECT_EQ(env_.WorkProof.Changed, (std::vector<std::string>{"草稿/商品.md"}));
  EXPECT_EQ(env_.WorkProof.Refs, (std::vector<std::string>{"file:草稿/商品.md"}));

  // A .txt target gets the source byte for byte. So does a .json target when the source isn't
  // JSON, whereas an explicit as=json fails on such a source, as the last check shows.
  ASSERT_TRUE(run("工件/list.json", "草稿/x.txt").ok());
  EXPECT_EQ(got("草稿/x.txt"), list);
  ASSERT_TRUE(run("工件/note.txt", "草稿/n.json").ok());
  EXPECT_EQ(got("草稿/n.json"), "not json");
  ASSERT_TRUE(run("工件/list.json", "草稿/t.txt", "TABLE").ok());
  EXPECT_EQ(got("草稿/t.txt"), md);
  auto csv = run("工件/list.json", "草稿/c.md", "csv");
  ASSERT_TRUE(csv.ok());
  EXPECT_NE(csv->find("以 table 写出"), std::string::npos);

  put("工件/o.json", R"({"z":"<b>","a":[1.50,{"d":true,"c":{}}],"e":[]})");
  ASSERT_TRUE(run("工件/o.json", "草稿/o.json").ok());
  // Keys are sorted at each level, empty containers stay on one line, 1.50 keeps its zero and
  // angle brackets are written as escapes.
  EXPECT_EQ(got("草稿/o.json"),
            "{\n  \"a\": [\n    1.50,\n    {\n      \"c\": {},\n      \"d\": true\n    }\n  ],\n  \"e\": [],\n"
            "  \"z\": \"\\u003cb\\u003e\"\n}\n");
  EXPECT_EQ(run("工件/note.txt", "草稿/o2.txt", "json").error().message(), "源文件不是 JSON，无法按 json 写出");
}

TEST_F(ExportTest, TableShapes) {
  struct Case {
    const char* content;
    const char* want;
  };
  // Scalars make no rows, so a list of them gives the same placeholder as an empty list, and the 5
  // in the last case is skipped. An object with no list in it is shown as a fenced JSON block.
  const Case cases[] = {
      {"[1,2.5,3]", "| 项 |\n| --- |\n| （空列表） |\n"},
      {R"({"list":[]})", "| 项 |\n| --- |\n| （空列表） |\n"},
      {R"({"k":{"y":1,"x":2}})", "```json\n{\n  \"k\": {\n    \"x\": 2,\n    \"y\": 1\n  }\n}\n```\n"},
      {R"([{"b":1},{"a":"q","b":2},5])", "| a | b |\n| --- | --- |\n|  | 1 |\n| q | 2 |\n"},
  };
  for (const auto& c : cases) {
    auto t = jsonToMarkdown(c.content);
    ASSERT_TRUE(t.ok()) << c.content;
    EXPECT_EQ(*t, c.want) << c.content;
  }
  EXPECT_EQ(jsonToMarkdown("nope").error().message(), "源文件不是 JSON 列表，无法转成表。改 as=copy 或 as=json");
}

TEST_F(ExportTest, RefusalsWriteNothing) {
  put("工件/a.json", "[]");
  EXPECT_EQ(run("", "草稿/a.md").error().message(),
            "校验未过：exportfile 要带 src 和 dest。调整：src 填已有文件（含工件路径），dest 填要写出的相对路径");
  // The source doesn't exist, which shows that the paths are compared before anything is read.
  EXPECT_EQ(run("草稿/none.json", "草稿/none.json").error().message(), "src 和 dest 不能是同一路径");
  EXPECT_TRUE(run("草稿/none.json", "草稿/a.md").error().message().starts_with("读源文件失败："));
  // The source of the next call does exist, so the constraint is what stops it.
  state_.Constraints.NoPublish = true;
  EXPECT_TRUE(run("工件/a.json", "网页/a.md").error().message().starts_with("被拒（no_publish）："));
  EXPECT_FALSE(has("网页/a.md"));
  EXPECT_FALSE(has("草稿/a.md"));
}

TEST_F(ExportTest, EmbedsIntoADraft) {
  put("工件/t.md", "| a |\n|---|\n| 1 |\n");
  put("草稿/d.md", "# 标题\n\n[表]\n\n尾\n");
  auto ok = run("工件/t.md", "草稿/a/../d.md", "Embed", "[表]");
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(*ok, "已嵌入\nsrc：工件/t.md\ndest：草稿/d.md\n标记所在行：3");
  // The marker text alone is replaced. The source's closing line break lands before the one that
  // followed the marker, which leaves two blank lines above 尾.
  EXPECT_EQ(got("草稿/d.md"), "# 标题\n\n| a |\n|---|\n| 1 |\n\n\n尾\n");

  // A marker that occurs twice is refused with its line numbers instead of being resolved to the
  // first hit.
  put("草稿/two.md", "x\n[m]\ny\n[m]\n");
  EXPECT_EQ(run("工件/t.md", "草稿/two.md", "embed", "[m]").error().message(),
            "校验未过：marker 在 草稿/two.md 里出现 2 次，未改。命中行：2、4。调整：把 marker 加长到只出现一次。出现多次时文件不会改。");
  EXPECT_EQ(got("草稿/two.md"), "x\n[m]\ny\n[m]\n");
  EXPECT_TRUE(run("工件/t.md", "草稿/two.md", "embed", "[none]").error().message().starts_with(
      "校验未过：marker 在 草稿/two.md 里没有出现，未改。"));
  EXPECT_TRUE(run("工件/t.md", "草稿/two.md", "embed", "  ").error().message().starts_with("校验未过：as=embed 要带 marker。"));
  EXPECT_TRUE(run("工件/t.md", "草稿/gone.md", "embed", "x").error().message().starts_with("校验未过：找不到草稿 草稿/gone.md，未改。"));

  const std::string page = "<!DOCTYPE html><html><head><title>t</title></head><body><p>[slot]</p></body></html>";
  put("草稿/p.html", page);
  // Closes body and html early, so the page is whole before the embed and broken after it. The
  // structure is judged on the combined text, and the draft keeps its old bytes.
  put("工件/bad.html", "</body></html><div>");
  auto broken = run("工件/bad.html", "草稿/p.html", "embed", "[slot]");
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().message().starts_with("嵌入后 HTML 结构损坏：")) << broken.error().message();
  EXPECT_EQ(got("草稿/p.html"), page);
}

TEST(EmbedDest, CleansAndRefuses) {
  const std::string H = "as=embed 的 dest 必须是已存在的草稿/ 下 html 或 md，不能写网页/ 和正式页";
  struct Case {
    const char* dest;
    // Holds the cleaned path or the whole refusal, so one comparison serves both outcomes.
    std::string want;
  };
  // Cleaning comes first, so 草稿/a/../b.html passes. The suffix test ignores case and leaves the
  // spelling alone. 草稿/x.txt lies among the drafts and is still refused, as its suffix is neither
  // html nor md.
  const Case cases[] = {
      {"草稿/a/../b.html", "草稿/b.html"},
      {" 草稿/x.MD ", "草稿/x.MD"},
      {"网页/index.html", "校验未过：不能写网页/ 和正式页，未改 网页/index.html。调整：" + H},
      {"草稿/x.txt", "校验未过：不能写到草稿以外的路径，未改 草稿/x.txt。调整：" + H},
      {"文档/x.htm", "校验未过：不能写网页/ 和正式页，未改 文档/x.htm。调整：" + H},
      {"/tmp/x.html", "校验未过：exportfile 拒绝绝对路径。调整：" + H},
      {"C:\\x.html", "校验未过：exportfile 拒绝绝对路径。调整：" + H},
      {"草稿/../../x.html", "校验未过：exportfile 拒绝跳出站点的路径。调整：as=embed 的 dest 必须是已存在的草稿/ 下 html 或 md"},
  };
  for (const auto& c : cases) {
    auto d = embedDest(c.dest);
    EXPECT_EQ(d.ok() ? *d : d.error().message(), c.want) << c.dest;
  }
}

}  // namespace
}  // namespace tevako::kernel::tool::data
