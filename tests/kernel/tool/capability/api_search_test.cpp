#include "kernel/tool/capability/api_search.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text.h"
#include "fixture.h"
#include "kernel/text/strings.h"
#include "kernel/tool/capability/infer.h"

namespace tevako::kernel::tool::capability {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;


TEST(APISearch, NamedModulesLeadThenNamesAndDescriptions) {
  // The module's nine functions first, then those that mention it.
  std::vector<std::string> hits = specNames(searchAPITools("quoteitem"));
  ASSERT_GE(hits.size(), 9u);
  EXPECT_THAT(std::vector<std::string>(hits.begin(), hits.begin() + 9),
              ElementsAre("listquoteitems", "getquoteitem", "createquoteitem", "batchquoteitems", "updatequoteitem",
                          "deletequoteitem", "batchdeletequoteitems", "batchpricequoteitems", "extractquoteitems"));
  std::set<std::string> once(hits.begin(), hits.end());
  EXPECT_EQ(once.size(), hits.size());

  // Two modules interleave: position 0 of each, then position 1, ….
  hits = specNames(searchAPITools("导航 站点设置"));
  EXPECT_THAT(std::vector<std::string>(hits.begin(), hits.begin() + 4),
              ElementsAre("listnav", "getsite", "savenav", "setsite"));

  // No module named: names or descriptions, in catalogue order (deleterole
  // tells the model to look at roleusers first).
  EXPECT_THAT(specNames(searchAPITools("  RoleUsers ")), ElementsAre("deleterole", "roleusers"));
  EXPECT_THAT(searchAPITools("zzqq"), IsEmpty());
  EXPECT_EQ(searchAPITools("").size(), 76u);
}

TEST(APISearch, ExactTool) {
  EXPECT_EQ(exactAPITool(" DeleteQuoteItem ")->Name, "deletequoteitem");
  EXPECT_FALSE(exactAPITool("deletequote"));
  EXPECT_FALSE(exactAPITool("readfile"));
}

TEST(APISearch, LoadAPIToolsForTheBackOfficeExecutor) {
  Env e;
  LoadReply r = loadAPITools(e, "quoteitem");
  EXPECT_TRUE(r.Handled);
  const std::vector<std::string> lines = kernel::text::split(r.Text, "\n");
  ASSERT_EQ(lines.size(), 13u);  // the heading and 12 functions
  EXPECT_EQ(lines[0], "已加载，下一步可直接调用：");
  EXPECT_THAT(lines[1], StartsWith("listquoteitems — "));
  EXPECT_EQ(e.APILoaded.size(), 12u);
  EXPECT_TRUE(e.APILoaded.contains("extractquoteitems"));
  // A description over 60 characters is cut with "…".
  for (const std::string& l : std::vector<std::string>(lines.begin() + 1, lines.end())) {
    const std::string desc = l.substr(l.find(" — ") + std::string_view(" — ").size());
    EXPECT_LE(core::text::count(desc), 61u) << l;
  }
  EXPECT_THAT(lines[1], ::testing::EndsWith("…"));

  Env none;
  r = loadAPITools(none, "zzqq");
  EXPECT_FALSE(r.Handled);
  EXPECT_EQ(r.Text, "全部后台接口里没有匹配「zzqq」的。换个关键词（如接口英文名的一部分），或交回上一层。");
  EXPECT_TRUE(none.APILoaded.empty());
  EXPECT_EQ(LoadAPITools(none, "zzqq"), r.Text);
}

TEST(APISearch, LoadToolCapsForTheGenericExecutor) {
  Env e;
  // The exact function wins over the search.
  LoadReply r = loadToolCaps(e, "exec", "deletequoteitem");
  EXPECT_TRUE(r.Handled);
  EXPECT_THAT(r.Text, StartsWith("已加载能力 quoteitem（报价项）"));
  EXPECT_THAT(e.CapLoaded, ElementsAre("quoteitem"));

  // Hits in three or more groups load nothing and name them.
  Env wide;
  r = loadToolCaps(wide, "exec", "uuid");
  EXPECT_TRUE(r.Handled);
  EXPECT_THAT(r.Text, StartsWith("「uuid」命中多组能力，没有自动加载："));
  EXPECT_THAT(r.Text, ::testing::EndsWith("。请用 listtools 的 group 指定要哪一组。"));
  EXPECT_NE(r.Text.find("page（后台页面）"), std::string::npos);
  EXPECT_TRUE(wide.CapLoaded.empty());

  // A refusal of the loader is the reply at once.
  r = loadToolCaps(e, "local", "getsite");
  EXPECT_THAT(r.Text, StartsWith(R"({"needs":["site"])"));

  Env nothing;
  r = loadToolCaps(nothing, "exec", "zzqq");
  EXPECT_FALSE(r.Handled);
  EXPECT_EQ(r.Text, "");
}

TEST(APISearch, ListBoundTools) {
  const std::vector<llm::ToolSpec> specs = ExecBoundSpecs();
  std::string r = ListTools("", specs);
  EXPECT_THAT(r, StartsWith("当前可调用：\nreadfile — "));
  EXPECT_EQ(kernel::text::split(r, "\n").size(), 31u);  // at most 30 lines
  r = ListTools(" PageTree ", specs);
  EXPECT_THAT(r, StartsWith("当前可调用：\n"));
  EXPECT_NE(r.find("pagetree — "), std::string::npos);
  EXPECT_EQ(ListTools(" ZZQQ ", specs), "已绑定工具里没有「zzqq」。交回修改计划，在工单里写明该模块后再派。");
  EXPECT_EQ(ListTools("", {}), "没有匹配的已绑定工具。");
}

}  // namespace
}  // namespace tevako::kernel::tool::capability
