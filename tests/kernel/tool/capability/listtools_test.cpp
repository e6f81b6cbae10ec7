#include "kernel/tool/capability/listtools.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/text/strings.h"
#include "fixture.h"

namespace tevako::kernel::tool::capability {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class ListToolsTest : public SiteWorkTest {
 protected:
  ListToolsTest() { keep({Item().id("t1").who("exec").what("整理")}); }
};

TEST_F(ListToolsTest, NamesLabelsAliasesAndToolNamesResolve) {
  const std::string pageEdit = LoadCapability(&env_, "local", "page-edit", "");
  const std::vector<std::string> lines = kernel::text::split(pageEdit, "\n");
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], "已加载能力 page-edit（改页面），下一步可直接调用：");

  struct Case {
    std::string role, group, keyword, loads;
  };
  const Case cases[] = {
      {"local", "改页面", "", "page-edit"},          // label
      {"api", " 收费项 ", "", "quoteitem"},          // alias
      {"local", "datapipe", "", "page-edit"},        // tool name
      {"local", "DataPipe", "", "page-edit"},        // tool name, any case
      {"api", "", "deletequoteitem", "quoteitem"},   // keyword alone, a tool name
      {"exec", "  ", " file-manage ", "file-manage"},
  };
  for (const Case& c : cases) {
    env_.CapLoaded.clear();
    EXPECT_THAT(LoadCapability(&env_, c.role, c.group, c.keyword), StartsWith("已加载能力 " + c.loads + "（"))
        << c.group << "/" << c.keyword;
    EXPECT_THAT(env_.CapLoaded, ElementsAre(c.loads));
  }
}

TEST_F(ListToolsTest, ResidentToolsSwapsAndOtherExecutorsCapabilities) {
  EXPECT_EQ(LoadCapability(&env_, "api", "readartifact", ""), "readartifact 是常驻工具，不用加载，直接调用。");
  EXPECT_EQ(LoadCapability(&env_, "local", "LISTTOOLS", ""), "listtools 是常驻工具，不用加载，直接调用。");
  for (const char* role : {"api", "local", "exec"}) {
    EXPECT_THAT(LoadCapability(&env_, role, "paint", ""), StartsWith(R"({"needs":["paint"],"reason":"need_capability")"))
        << role;
  }
  EXPECT_THAT(LoadCapability(&env_, "local", "收费项", ""), StartsWith(R"({"needs":["quoteitem"])"));
  EXPECT_THAT(env_.CapLoaded, IsEmpty());
}

TEST_F(ListToolsTest, BackOfficeKeywordsLoadByRole) {
  // Not a capability, a tool or an alias: the back-office executor gets the
  // matching functions, the generic one the capabilities that hold them.
  const std::string api = LoadCapability(&env_, "api", "batchprice", "");
  EXPECT_THAT(api, StartsWith("已加载，下一步可直接调用：\n"));
  EXPECT_THAT(api, HasSubstr("\nbatchpricequoteitems — "));
  EXPECT_TRUE(env_.APILoaded.contains("batchpricequotations"));
  EXPECT_TRUE(env_.APILoaded.contains("batchpricequoteitems"));
  EXPECT_THAT(env_.CapLoaded, IsEmpty());

  env_.APILoaded.clear();
  const std::string exec = LoadCapability(&env_, "exec", "batchprice", "");
  EXPECT_THAT(exec, StartsWith("已加载能力 quotation（"));
  EXPECT_THAT(exec, HasSubstr("\n已加载能力 quoteitem（报价项）"));
  EXPECT_THAT(env_.CapLoaded, ElementsAre("quotation", "quoteitem"));

  // The local executor searches no back-office functions.
  env_.CapLoaded.clear();
  EXPECT_THAT(LoadCapability(&env_, "local", "batchprice", ""), ::testing::Not(StartsWith("已加载")));
  EXPECT_THAT(env_.CapLoaded, IsEmpty());
}

TEST_F(ListToolsTest, ToolNameLookupAndTheMissReply) {
  // Two words, or Han characters, are no tool name.
  EXPECT_FALSE(lookupToolName(env_, "local", "data pipe").Found);
  EXPECT_FALSE(lookupToolName(env_, "local", "改datapipe").Found);
  EXPECT_FALSE(lookupToolName(env_, "local", "nosuchtool").Found);
  const ToolNameReply mcp = lookupToolName(env_, "local", " mcp_crm_list ");
  EXPECT_TRUE(mcp.Found);
  EXPECT_EQ(mcp.Text,
            "当前连上的 MCP 工具里没有名字包含「mcp_crm_list」的。MCP 工具名格式是 mcp_<服务>_<工具>，以设置里连上的为准；"
            "没有连上就交回上一层说明。");

  const std::string miss = LoadCapability(&env_, "api", " ", "\t");
  EXPECT_THAT(miss, StartsWith("没有匹配「」的能力。可选能力：\n本地：page-read（读页面）、"));
  EXPECT_THAT(miss, HasSubstr("\n本地能力的工具：\npage-read：readfile、"));
  EXPECT_THAT(miss, ::testing::EndsWith("\n照上面的能力名或工具名原样填 group，不要再换说法猜。"));
  EXPECT_THAT(localCapToolLines(), HasSubstr("\nfile-manage：deletefile、"));
  const std::string lines = localCapToolLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 5);

  // Nothing close under the character measure: the miss reply too.
  EXPECT_THAT(LoadCapability(nullptr, "local", "zzqq", ""), StartsWith("没有匹配「zzqq」的能力。"));
}

TEST_F(ListToolsTest, HeldCapabilities) {
  EXPECT_TRUE(hasCapNow(env_, "page-edit"));  // an item without needs holds page-read and page-edit
  EXPECT_FALSE(hasCapNow(env_, "nav"));
  env_.CapLoaded.insert("nav");
  EXPECT_TRUE(hasCapNow(env_, "nav"));
  keep({Item().id("t1").who("exec").what("整理").needs({"quoteitem"}).loaded({"site"})});
  EXPECT_TRUE(hasCapNow(env_, "site"));
  EXPECT_TRUE(hasCapNow(env_, "quoteitem"));
  EXPECT_FALSE(hasCapNow(env_, "page-edit"));
  env_.State = nullptr;
  EXPECT_FALSE(hasCapNow(env_, "page-read"));
}

}  // namespace
}  // namespace tevako::kernel::tool::capability
