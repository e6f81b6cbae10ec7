/*
 * Drives LoadCapability with a role, a group and a keyword, and checks both the reply text and
 * what the env records. A request can resolve to a capability, a resident tool, back-office
 * functions or an outside tool; it then loads something, hands a JSON need back for another
 * executor, or explains the miss. The later fixture adds a loopback MCP server and an outside
 * program, so that the routing of external names can be told apart by role. The env and its
 * current work item are shared state, so calls within one test build on each other.
 */
#include "kernel/tool/capability/listtools.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/text/strings.h"
#include "kernel/tool/ext.h"
#include "fixture.h"
#include "mcp_server.h"

namespace tevako::kernel::tool::capability {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class ListToolsTest : public SiteWorkTest {
 protected:
  // The item names no needs, so it counts as holding page-read and page-edit; tests that want
  // something else replace it with keep().
  ListToolsTest() { keep({Item().id("t1").who("exec").what("整理")}); }
};

TEST_F(ListToolsTest, NamesLabelsAliasesAndToolNamesResolve) {
  const std::string pageEdit = LoadCapability(&env_, "local", "page-edit", "");
  const std::vector<std::string> lines = kernel::text::split(pageEdit, "\n");
  // One heading line and ten tools.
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
    // Clears only the env's record, so that ElementsAre sees this case's load alone. Loads noted
    // on the work item count towards the limit of three capabilities per item, and the cases name
    // just three: page-edit, quoteitem and file-manage.
    env_.CapLoaded.clear();
    EXPECT_THAT(LoadCapability(&env_, c.role, c.group, c.keyword), StartsWith("已加载能力 " + c.loads + "（"))
        << c.group << "/" << c.keyword;
    EXPECT_THAT(env_.CapLoaded, ElementsAre(c.loads));
  }
}

TEST_F(ListToolsTest, ResidentToolsSwapsAndOtherExecutorsCapabilities) {
  EXPECT_EQ(LoadCapability(&env_, "api", "readartifact", ""), "readartifact 是常驻工具，不用加载，直接调用。");
  // The reply gives the tool's own lower-case name, not the spelling that was asked for.
  EXPECT_EQ(LoadCapability(&env_, "local", "LISTTOOLS", ""), "listtools 是常驻工具，不用加载，直接调用。");
  for (const char* role : {"api", "local", "exec"}) {
    EXPECT_THAT(LoadCapability(&env_, role, "paint", ""), StartsWith(R"({"needs":["paint"],"reason":"need_capability")"))
        << role;
  }
  // The alias resolves first; the local executor cannot run quoteitem, so the need is handed back
  // under the capability's name.
  EXPECT_THAT(LoadCapability(&env_, "local", "收费项", ""), StartsWith(R"({"needs":["quoteitem"])"));
  // None of the replies above may leave a load behind.
  EXPECT_THAT(env_.CapLoaded, IsEmpty());
}

TEST_F(ListToolsTest, BackOfficeKeywordsLoadByRole) {
  // Not a capability, a tool or an alias: the back-office executor gets the
  // matching functions, the generic one the capabilities that hold them.
  const std::string api = LoadCapability(&env_, "api", "batchprice", "");
  EXPECT_THAT(api, StartsWith("已加载，下一步可直接调用：\n"));
  EXPECT_THAT(api, HasSubstr("\nbatchpricequoteitems — "));
  // For the api role single functions are recorded in APILoaded, and CapLoaded stays empty because
  // no whole capability was loaded.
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
  // The prefix 已加载 begins both kinds of success reply, so this rules out a loaded function as well
  // as a loaded capability.
  EXPECT_THAT(LoadCapability(&env_, "local", "batchprice", ""), ::testing::Not(StartsWith("已加载")));
  EXPECT_THAT(env_.CapLoaded, IsEmpty());
}

TEST_F(ListToolsTest, ToolNameLookupAndTheMissReply) {
  // Two words, or Han characters, are no tool name.
  EXPECT_FALSE(lookupToolName(env_, "local", "data pipe").Found);
  EXPECT_FALSE(lookupToolName(env_, "local", "改datapipe").Found);
  EXPECT_FALSE(lookupToolName(env_, "local", "nosuchtool").Found);
  const ToolNameReply mcp = lookupToolName(env_, "local", " mcp_crm_list ");
  // Found means that the lookup has an answer to give, not that the tool exists: with no server
  // connected, a name in the mcp_ form still gets an explanation.
  EXPECT_TRUE(mcp.Found);
  EXPECT_EQ(mcp.Text,
            "当前连上的 MCP 工具里没有名字包含「mcp_crm_list」的。MCP 工具名格式是 mcp_<服务>_<工具>，以设置里连上的为准；"
            "没有连上就交回上一层说明。");

  // A blank and a tab count as nothing asked, which is why the quoted word in the reply is empty.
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

// Outside programs that offer the named tools and run none.
class NamedExts : public ExtRegistry {
 public:
  explicit NamedExts(std::vector<std::string> names) : names_(std::move(names)) {}
  void Apply(const std::vector<std::string>&) override {}
  core::Result<ExtResult> Call(const core::Context&, const std::string& name,
                               const std::map<std::string, std::string>&) override {
    // Returns an error if a tool is ever run, so a lookup that wrongly called one could not get a
    // result from it.
    return core::Error("不运行：" + name);
  }
  std::vector<ExtSpec> Specs() override {
    std::vector<ExtSpec> out;
    for (const std::string& n : names_) {
      ExtSpec spec;
      spec.Name = n;
      out.push_back(std::move(spec));
    }
    return out;
  }
  std::vector<SourceStatus> Status() override { return {}; }
  ExtSummary Summary() override { return {}; }

 private:
  std::vector<std::string> names_;
};

class OutsideToolsTest : public ListToolsTest {
 protected:
  // Offers twelve MCP tools, get_order and list_page1 to list_page11, which the server name crm
  // turns into mcp_crm_ names. The members below are constructed before this body runs, so the URL
  // and the address stored in env_ are valid here.
  OutsideToolsTest() {
    mcp_.tools = Json::array({tool("get_order")});
    for (int i = 1; i <= 11; ++i) mcp_.tools.push_back(tool("list_page" + std::to_string(i)));
    env_.MCPServers.push_back(MCPServerConfig{"crm", mcp_.url(), {}});
    env_.Ext = &exts_;
  }
  McpServer mcp_;
  NamedExts exts_{{"ocr_scan"}};
};

TEST_F(OutsideToolsTest, AnMCPToolSteersToTheDataPipeOrToTheOutsideToolAgent) {
  // The MCP names keep the server's order, page10 after page9 rather than after page1, and the
  // outside programs follow.
  EXPECT_THAT(externalToolNames(&env_), ElementsAre("mcp_crm_get_order", "mcp_crm_list_page1", "mcp_crm_list_page2",
                                                    "mcp_crm_list_page3", "mcp_crm_list_page4", "mcp_crm_list_page5",
                                                    "mcp_crm_list_page6", "mcp_crm_list_page7", "mcp_crm_list_page8",
                                                    "mcp_crm_list_page9", "mcp_crm_list_page10", "mcp_crm_list_page11",
                                                    "ocr_scan"));
  const std::string base =
      "对上的外部工具：mcp_crm_get_order。\n"
      "要把 MCP 列表取回并落盘，用 datapipe：list 填上面的工具名，dest 写 草稿/ 或 工件/ 下的路径，程序会自动翻完全部页。"
      "不要逐页调用，也不要把全文读进对话。\n"
      "确实要直接调用 MCP 工具（不落盘），再用 listtools group=exttool 申请改派外部工具执行者。";
  // An item without needs holds page-edit, and so the pipeline.
  EXPECT_EQ(LoadCapability(&env_, "local", "MCP_CRM_Get_Order", ""), base + "\ndatapipe 已在手，直接调用。");

  // With browse as its only need the item no longer holds page-edit, so the same request now has
  // to load it before datapipe can be called.
  keep({Item().id("t1").who("local").what("整理").needs({"browse"})});
  const std::string loads = LoadCapability(&env_, "exec", "mcp_crm_get_order", "");
  EXPECT_THAT(loads, StartsWith(base + "\n已加载能力 page-edit（改页面），下一步可直接调用：\n"));
  EXPECT_TRUE(env_.CapLoaded.contains("page-edit"));

  // page-edit is still in CapLoaded from the call above, yet the api role is sent to exttool: the
  // role decides here, not what the env holds.
  EXPECT_THAT(LoadCapability(&env_, "api", "mcp_crm_get_order", ""),
              StartsWith(R"({"needs":["exttool"],"reason":"need_capability")"));
}

TEST_F(OutsideToolsTest, ManyHitsAreCountedAndProgramsGoToTheOutsideToolAgent) {
  // Eleven names contain the word; the reply lists eight and then gives the total.
  EXPECT_THAT(LoadCapability(&env_, "local", "mcp_crm_list", ""),
              StartsWith("对上的外部工具：mcp_crm_list_page1、mcp_crm_list_page2、mcp_crm_list_page3、mcp_crm_list_page4、"
                         "mcp_crm_list_page5、mcp_crm_list_page6、mcp_crm_list_page7、mcp_crm_list_page8 等 11 个。\n"));
  // An exact name wins over the names that merely hold it.
  EXPECT_THAT(LoadCapability(&env_, "local", "mcp_crm_list_page1", ""),
              StartsWith("对上的外部工具：mcp_crm_list_page1。\n"));
  for (const char* role : {"local", "exec", "api"}) {
    EXPECT_THAT(LoadCapability(&env_, role, "OCR_scan", ""), StartsWith(R"({"needs":["exttool"])")) << role;
  }
  // A name holding both kinds is not MCP alone.
  EXPECT_THAT(LoadCapability(&env_, "local", "c", ""), StartsWith(R"({"needs":["exttool"])"));
  EXPECT_THAT(LoadCapability(&env_, "local", "mcp_nosuch", ""), StartsWith("当前连上的 MCP 工具里没有名字包含「mcp_nosuch」的。"));
}

TEST_F(ListToolsTest, HeldCapabilities) {
  EXPECT_TRUE(hasCapNow(env_, "page-edit"));  // an item without needs holds page-read and page-edit
  EXPECT_FALSE(hasCapNow(env_, "nav"));
  env_.CapLoaded.insert("nav");
  EXPECT_TRUE(hasCapNow(env_, "nav"));
  // Explicit needs replace the default pair, so page-edit is no longer held, while the item's own
  // Loaded names count beside its needs.
  keep({Item().id("t1").who("exec").what("整理").needs({"quoteitem"}).loaded({"site"})});
  EXPECT_TRUE(hasCapNow(env_, "site"));
  EXPECT_TRUE(hasCapNow(env_, "quoteitem"));
  EXPECT_FALSE(hasCapNow(env_, "page-edit"));
  env_.State = nullptr;
  // Without a State there is no current item, and the default of reading and editing is not
  // assumed.
  EXPECT_FALSE(hasCapNow(env_, "page-read"));
}

}  // namespace
}  // namespace tevako::kernel::tool::capability
