// The datapipe tool over a real site store in a temporary folder.
#include "kernel/tool/data/datapipe.h"

#include <gtest/gtest.h>

#include "kernel/tool/data/pull.h"
#include "kernel/tool/work.h"
#include "site_store.h"

namespace tevako::kernel::tool::data {
namespace {

using Cols = std::vector<std::string>;

// The fourteen arguments by name.
struct Call {
  // The struct lets a test set just the arguments it cares about; the rest go to the tool as empty
  // strings.
  std::string src, select, where, group, sort, as, dest, list, list_args, fill, key, fill_fields, more, distinct;
  // The tool takes its arguments by position, so the order of this list has to match the order in
  // which dataPipe reads them. The order of the fields above has no such effect.
  std::vector<std::string> args() const {
    return {src, select, where, group, sort, as, dest, list, list_args, fill, key, fill_fields, more, distinct};
  }
};

// Besides the site store it inherits, the fixture looks after two process-wide settings,
// pipeCallMCP and pipeRetryWait, which outlive a single test.
class DataPipeTest : public SiteStoreTest {
 protected:
  void SetUp() override {
    SiteStoreTest::SetUp();
    // Cuts the retry wait to a millisecond so that failing outside calls don't slow the tests.
    pipeRetryWait = std::chrono::milliseconds(1);
  }
  void TearDown() override {
    SiteStoreTest::TearDown();
    // Tests fill this global with lambdas; left set, a later test in the same process would still
    // call one.
    pipeCallMCP = nullptr;
    pipeRetryWait = std::chrono::milliseconds(2000);
  }

  core::Result<std::string> run(const Call& c) { return dataPipe(&env_, store_, c.args()); }
};

TEST_F(DataPipeTest, ReadsFiltersSortsSelectsAndWritesWithACard) {
  put("草稿/商品.csv", "名称,分类,价格\n台灯,灯,30\n吊灯,灯,120\n椅子,家具,80\n壁灯,灯,\n");
  env_.WorkProof.armed = true;
  Call c;
  c.src = " 草稿/商品.csv ";
  c.where = "分类＝灯";
  c.sort = "价格 desc";
  c.select = "名称，价格";
  c.dest = " 草稿/表.md ";
  auto card = run(c);
  ASSERT_TRUE(card.ok()) << card.error().message();
  // The sort is numeric, so 120 comes before 30, where text order would reverse them. 壁灯 stays
  // last because an empty price sorts after the filled ones in either direction. The filter uses
  // 分类 although select leaves it out of the output.
  EXPECT_EQ(got("草稿/表.md"),
            "| 名称 | 价格 |\n| --- | --- |\n| 吊灯 | 120 |\n| 台灯 | 30 |\n| 壁灯 |  |\n");
  // Four rows were read and three passed the filter. One empty price in three is under half, so no
  // column is reported as mostly empty.
  EXPECT_EQ(*card,
            "结果卡\n来源：草稿/商品.csv\n来源条数：4\n合并前条数：4\n输出条数：3\n列表条数：0\n补详情条数：0\n补失败：无\n"
            "去重掉的条数：0\n字段：名称、价格\n空值较多：无\n写出：草稿/表.md\n"
            "完整内容在磁盘。批量变换已由 datapipe 完成，不要逐条读写，也不要把全文再读进对话。");
  EXPECT_EQ(env_.WorkProof.Changed, (Cols{"草稿/表.md"}));
  EXPECT_EQ(env_.pendingPaths, (Cols{"草稿/表.md"}));
  EXPECT_EQ(env_.WorkProof.Refs, (Cols{"file:草稿/表.md"}));
}

TEST_F(DataPipeTest, MergesMoreFilesGroupsAndWritesJSON) {
  // The id is beyond 2^53 and the price ends in a zero; a trip through a double would change both.
  put("草稿/a.json", R"({"data":{"list":[{"id":90071992547409931,"分类":"A","价格":1.50},{"id":2,"分类":"B"}]}})");
  put("工件/b.csv", "id,分类,备注\n3,A,x\n");
  Call c;
  c.src = "草稿/a.json";
  // The file is named twice and read twice: 2 rows from a.json plus 1 plus 1 make the 4 source
  // rows, while 合并前条数 counts the 2 of src alone.
  c.more = "工件/b.csv，工件/b.csv";
  c.group = "分类";
  c.dest = "./工件/x.JSON";
  auto card = run(c);
  ASSERT_TRUE(card.ok()) << card.error().message();
  // Group A holds three rows, yet its id cell lists 3 once, because a group joins distinct values.
  // A column that a row lacks comes out as an empty string.
  EXPECT_EQ(got("工件/x.JSON"),
            "[\n"
            "  {\"分类\": \"A\", \"条数\": \"3\", \"id\": \"90071992547409931、3\", \"价格\": \"1.50\", \"备注\": \"x\"},\n"
            "  {\"分类\": \"B\", \"条数\": \"1\", \"id\": \"2\", \"价格\": \"\", \"备注\": \"\"}\n"
            "]\n");
  EXPECT_NE(card->find("来源条数：4\n合并前条数：2\n输出条数：2\n列表条数：0\n"), std::string::npos) << *card;
  EXPECT_NE(card->find("字段：分类、条数、id、价格、备注\n空值较多：价格（空1/2）、备注（空1/2）\n写出：工件/x.JSON"),
            std::string::npos)
      << *card;
}

TEST_F(DataPipeTest, RefusalsComeBeforeAnyRead) {
  // 草稿/b.csv, named as more below, is not created, so reading it ahead of the checks would give a
  // read error in place of the refusal.
  put("草稿/a.csv", "a\n1\n");
  struct Case {
    Call call;
    std::string problem;
  };
  auto mk = [](std::string src, std::string dest, std::string list = "", std::string more = "") {
    Call c;
    c.src = std::move(src);
    c.dest = std::move(dest);
    c.list = std::move(list);
    c.more = std::move(more);
    return c;
  };
  // 上一项 and PRIOR stand for the prior work item's files, and none is kept here, so they count as
  // no source. Dest is cleaned before its folder is judged: 草稿/../网页/a.html is refused as
  // 网页/a.html.
  const Case cases[] = {
      {mk("草稿/a.csv", "草稿/o.md", "mcp_x", "草稿/b.csv"), "list 和 more 不能同时填"},
      {mk("", "草稿/o.md", "", "草稿/b.csv"), "more 需要已有 src"},
      {mk("上一项", "草稿/o.md", "", "草稿/b.csv"), "more 需要已有 src"},
      {mk("草稿/a.csv", "草稿/o.md", "mcp_x"), "src 和 list 只能填一个"},
      {mk("PRIOR", "草稿/o.md"), "datapipe 缺少 src"},
      {mk("草稿/a.csv", "  "), "datapipe 缺少 dest"},
      {mk("草稿/a.csv", "D:/草稿/a.csv"), "datapipe 拒绝绝对路径"},
      {mk("草稿/a.csv", "/草稿/a.csv"), "datapipe 拒绝绝对路径"},
      {mk("草稿/a.csv", "\\草稿\\a.csv"), "datapipe 拒绝绝对路径"},
      {mk("草稿/a.csv", "../a.csv"), "datapipe 拒绝跳出站点的路径"},
      {mk("草稿/a.csv", "草稿/"), "dest 必须是文件而不是目录"},
      {mk("草稿/a.csv", "工件"), "dest 必须是文件而不是目录"},
      {mk("草稿/a.csv", "草稿/ "), "dest 必须是文件而不是目录"},
      {mk("草稿/a.csv", "草稿/../网页/a.html"), "datapipe 拒绝写入 网页/a.html"},
      {mk("草稿/a.csv", "文档/a.csv"), "datapipe 拒绝写入 文档/a.csv"},
      {mk("草稿/a.csv", "草稿/a.csv"), "src 和 dest 不能是同一路径"},
      {mk("草稿/a.csv", "草稿/a"), "无法从目标后缀推断写出格式"},
  };
  for (const auto& c : cases) {
    auto r = run(c.call);
    ASSERT_FALSE(r.ok()) << c.problem;
    EXPECT_TRUE(r.error().message().starts_with("校验未过：" + c.problem + "。调整：")) << r.error().message();
  }
  // The two folder refusals are compared in full because their advice differs: 网页/ points to the
  // page tools, another folder gets the general rule.
  auto page = run(mk("草稿/a.csv", "草稿/../网页/a.html"));
  EXPECT_EQ(page.error().message(),
            "校验未过：datapipe 拒绝写入 网页/a.html。调整：正式网页不能由 datapipe 写入。dest 只能是草稿/ 或 工件/ "
            "下的相对路径，正式页用现有改页工具");
  auto other = run(mk("草稿/a.csv", "文档/a.csv"));
  EXPECT_EQ(other.error().message(),
            "校验未过：datapipe 拒绝写入 文档/a.csv。调整：本期只允许写到草稿/ 或 工件/，不能写到其它目录");

  // A where or sort refusal also ends the call before the (missing) source is read.
  Call bad = mk("草稿/none.csv", "草稿/o.md");
  bad.where = "价格>1";
  EXPECT_TRUE(run(bad).error().message().starts_with("校验未过：where 须是"));
  // Cleared so that sort is the one remaining fault.
  bad.where = "";
  bad.sort = "a b c";
  EXPECT_TRUE(run(bad).error().message().starts_with("校验未过：sort 只接受列名"));
  EXPECT_FALSE(has("草稿/o.md"));
}

TEST_F(DataPipeTest, ColumnChecksAndReadErrorsWriteNothing) {
  put("草稿/a.csv", "灯,价格\n灯,1\n灯 ,2\n");
  put("草稿/bad.json", "[{\"a\":1},");
  Call c;
  c.src = "草稿/a.csv";
  c.dest = "草稿/o.csv";
  struct Case {
    std::function<void(Call&)> set;
    std::string err;
  };
  // The column checks need the header, so these calls fail after the read but before the write.
  // The minus of -重量 is a direction mark and is left out of the reported name. Errors from more
  // carry the file's path in their prefix, those from src do not.
  const Case cases[] = {
      {[](Call& x) { x.distinct = "无"; }, "校验未过：没有去重列 无。调整：distinct 填表头里已有的列名。不需要去重就留空"},
      {[](Call& x) { x.sort = "-重量"; }, "校验未过：没有排序列 重量。调整：sort 填表头里已有的列名"},
      {[](Call& x) { x.group = "类"; }, "校验未过：没有分组列 类。调整：group 填表头里已有的列名"},
      {[](Call& x) { x.src = "草稿/none.csv"; }, "读源文件失败："},
      {[](Call& x) { x.src = "草稿/bad.json"; }, "源文件不是合法 JSON"},
      {[](Call& x) { x.more = "草稿/none.csv"; }, "读补充文件 草稿/none.csv 失败："},
      {[](Call& x) { x.more = "草稿/bad.json"; }, "补充文件 草稿/bad.json：源文件不是合法 JSON"},
  };
  for (const auto& k : cases) {
    // Each case edits its own copy, so its fault can't reach the next one and c is still usable
    // after the loop.
    Call x = c;
    k.set(x);
    auto r = run(x);
    ASSERT_FALSE(r.ok()) << k.err;
    EXPECT_TRUE(r.error().message().starts_with(k.err)) << r.error().message();
  }
  EXPECT_FALSE(has("草稿/o.csv"));

  // Distinct compares cells as they stand: "灯" and "灯 " are two values (the reader trims, so both read 灯 here).
  c.distinct = "灯";
  auto ok = run(c);
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  // Of equal values the first row is kept, hence price 1.
  EXPECT_EQ(got("草稿/o.csv"), "灯,价格\n灯,1\n");
  EXPECT_NE(ok->find("去重掉的条数：1"), std::string::npos);
}

TEST_F(DataPipeTest, PriorSourceTakesTheWorkItemsFiles) {
  work::WorkItem it;
  it.ID = "t1";
  it.Who = "local";
  it.What = "汇总";
  it.Inputs = {"file:草稿/a.json", "网页/x.html"};
  // Inputs and Refs come down to two files: 网页/x.html and ../草稿/c.csv lie outside the usable
  // folders, 草稿/a.json repeats an input, and 工件/./d/../b.csv cleans to 工件/b.csv.
  it.Refs = {"file:工件/b.csv", "草稿/a.json", "file:../草稿/c.csv", "工件/./d/../b.csv"};
  ASSERT_TRUE(keepWork(&env_, {it}, 0, "").ok());
  put("草稿/a.json", R"([{"k":"1"}])");
  put("工件/b.csv", "k,v\n2,x\n");
  Call c;
  c.src = "上一项";
  c.dest = "草稿/o.csv";
  auto card = run(c);
  ASSERT_TRUE(card.ok()) << card.error().message();
  EXPECT_EQ(got("草稿/o.csv"), "k,v\n1,\n2,x\n");
  // The first file counts as the source with 1 row and the second is merged into it, giving 2. A
  // file taken twice would raise that number.
  EXPECT_NE(card->find("来源：草稿/a.json\n来源条数：2\n合并前条数：1\n"), std::string::npos) << *card;

  // With list given the outside list is used and the prior src ignored.
  pipeCallMCP = [](Env*, const std::string&, const pipeArgs&) -> core::Result<std::string> {
    return std::string(R"([{"k":"9"}])");
  };
  // src still holds 上一项; a real path beside list would be refused.
  c.list = "mcp_list";
  auto listed = run(c);
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  EXPECT_EQ(got("草稿/o.csv"), "k\n9\n");
}

TEST_F(DataPipeTest, OutsideListWithKeyDedupAndFill) {
  // Plays two tools: the list, with key A three times and two rows without a key, and the detail
  // call, which gets a row's key under the key column's own name.
  pipeCallMCP = [](Env*, const std::string& name, const pipeArgs& args) -> core::Result<std::string> {
    if (name == "mcp_list") {
      return std::string(
          R"({"list":[{"sku_code":"A","n":"1"},{"sku_code":"B","n":"2"},{"sku_code":"A","n":"3"},{"n":"4"},)"
          R"({"sku_code":"A","n":"5"},{"n":"6"}],"has_more":false})");
    }
    if (args.at("sku_code") == "A") return std::string(R"({"data":{"price":"9"}})");
    return core::Error("boom");
  };
  Call c;
  c.list = "mcp_list";
  c.key = "sku_code";
  c.fill = "mcp_detail";
  c.dest = "工件/o.html";
  auto card = run(c);
  ASSERT_TRUE(card.ok()) << card.error().message();
  // Dedup keeps the first row of each key and treats the missing key as one more value, so n=3, 5
  // and 6 are dropped. A failed detail call leaves price empty but keeps the row.
  EXPECT_EQ(got("工件/o.html"),
            "<table>\n<thead><tr><th>sku_code</th><th>n</th><th>price</th></tr></thead>\n<tbody>\n"
            "<tr><td>A</td><td>1</td><td>9</td></tr>\n"
            "<tr><td>B</td><td>2</td><td></td></tr>\n"
            "<tr><td></td><td>4</td><td></td></tr>\n"
            "</tbody>\n</table>\n");
  // 来源条数 is the 3 rows left after dedup, 合并前条数 the 6 that the list returned.
  EXPECT_EQ(*card,
            "结果卡\n来源：mcp_list\n来源条数：3\n合并前条数：6\n输出条数：3\n列表条数：6\n补详情条数：1\n补失败：B、（空）\n"
            "去重掉的条数：3\n字段：sku_code、n、price\n空值较多：price（空2/3）\n写出：工件/o.html\n"
            "完整内容在磁盘。批量变换已由 datapipe 完成，不要逐条读写，也不要把全文再读进对话。");

  // A garbage list answer ends the call with nothing written.
  pipeCallMCP = [](Env*, const std::string&, const pipeArgs&) -> core::Result<std::string> { return std::string("garbage"); };
  // A new target, since 工件/o.html already exists from the first call.
  c.dest = "工件/p.html";
  EXPECT_EQ(run(c).error().message(), "外部列表第 1 次返回不是表格");
  EXPECT_FALSE(has("工件/p.html"));
}

TEST_F(DataPipeTest, EmptySourceWritesTheEmptyForm) {
  put("草稿/e.json", "[]");
  Call c;
  c.src = "草稿/e.json";
  c.dest = "草稿/e.md";
  auto card = run(c);
  ASSERT_TRUE(card.ok()) << card.error().message();
  EXPECT_EQ(got("草稿/e.md"), "| 项 |\n| --- |\n| （空列表） |\n");
  EXPECT_NE(card->find("字段：无\n空值较多：无\n"), std::string::npos);
}

TEST(PipeCardText, FailedKeysAreClippedAndCounted) {
  std::vector<std::string> keys;
  for (int i = 1; i <= 12; ++i) keys.push_back("k" + std::to_string(i));
  // Ten keys are spelled out, then the full count follows.
  EXPECT_EQ(pipeFailText(keys), "k1、k2、k3、k4、k5、k6、k7、k8、k9、k10 等12个");
  EXPECT_EQ(pipeFailText({}), "无");
  std::string longKey(100, 'x');
  EXPECT_EQ(pipeClipKey(longKey), std::string(80, 'x') + "…");
  // Blank parts are dropped but repeats stay, which is why a file listed twice is merged twice.
  EXPECT_EQ(splitPipeMore(" a ，b,,a "), (Cols{"a", "b", "a"}));
  // A work reference becomes a cleaned site path, or an empty string if it can't be used. The
  // file: prefix is recognised in lower case, and the folder is judged after cleaning.
  EXPECT_EQ(pipeWorkFile(" file: 草稿//a/./b.json "), "草稿/a/b.json");
  EXPECT_EQ(pipeWorkFile("FILE:草稿/a.json"), "");
  EXPECT_EQ(pipeWorkFile("草稿/../网页/a.html"), "");
}

}  // namespace
}  // namespace tevako::kernel::tool::data
