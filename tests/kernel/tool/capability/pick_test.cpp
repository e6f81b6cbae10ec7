/*
 * Exercises the choice of tool functions offered for a work item, on the back-office API side and
 * on the local side. For the API, words and module names in the item select modules, shrinkModule
 * ranks a module's functions, pickModuleTools interleaves the modules, and PickAPISpecs appends a
 * fixed tail. For local work the full set is the default, and read-only wording takes the write
 * tools away. The PickEnvTest cases start from an Env: the open items kept by the fixture, the
 * user's words and the loaded groups together decide which names are allowed. The counts and
 * orders are exact, so a change to the tool catalogue shows up here.
 */
#include "kernel/tool/capability/pick.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/tool/work.h"
#include "kernel/tool/capability/modules.h"
#include "fixture.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tevako::kernel::tool::capability {
namespace {

using tevako::testing::IsOk;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

using Names = std::vector<std::string>;


// The verb moves its function up to second place, behind the list function: savepage for 发布,
// deletequoteitem for 删除. Without a verb getpage would come second. In the last row listpages and
// savepage are named outright and lead, then the nav functions follow before the rest of the page
// module.
TEST(PickAPI, SpecsForAnItem) {
  struct Row {
    const char* name;
    work::WorkItem item;
    Names specs;
  } rows[] = {
      {"one module with a save verb", Item().what("发布 首页"),
       {"listpages", "savepage", "getpage", "createpage", "deletepage", "clearpages", "uploadimage", "uploadfile",
        "readartifact", "listtools"}},
      {"delete intent, quotation not named", Item().what("删除 报价项"),
       {"listquoteitems", "deletequoteitem", "getquoteitem", "batchquoteitems", "batchdeletequoteitems",
        "batchpricequoteitems", "uploadimage", "uploadfile", "readartifact", "listtools"}},
      {"explicit words lead, unknown ones are skipped", Item().what("先 listpages 再 savepage 和 listfoo，改导航"),
       {"listpages", "savepage", "listnav", "savenav", "getpage", "createpage", "deletepage", "clearpages",
        "uploadimage", "uploadfile", "readartifact", "listtools"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(specNames(PickAPISpecs(r.item)), r.specs);
  }
}

// One function is taken from each module per round. Two rounds give eight names, nav and site then
// have nothing left, batchquotations and savepage make ten, and batchdeletequotations is the
// eleventh. The four fixed tools bring the list to fifteen.
TEST(PickAPI, DefaultOrderIsTheSpecsOwn) {
  // An item that names no module and no verb: the four default modules,
  // quotation first by priority, interleaved with page, nav and site.
  EXPECT_EQ(specNames(PickAPISpecs({})),
            (Names{"listquotations", "listpages", "listnav", "getsite", "getquotation", "getpage", "savenav",
                   "setsite", "batchquotations", "savepage", "batchdeletequotations", "uploadimage", "uploadfile",
                   "readartifact", "listtools"}));
}

TEST(PickAPI, SharesAndLimits) {
  // Three modules: a share of four each.
  Names three = pickModuleTools("", apiToolsByModule(), {"user", "order", "role"});
  // pickModuleTools may return twelve; the limit of eleven belongs to PickAPISpecs.
  EXPECT_EQ(three.size(), 12u);
  EXPECT_EQ(three[0], "listorders");  // order before user before role
  EXPECT_EQ(three[1], "listusers");
  EXPECT_EQ(three[2], "listroles");
  // Two modules: six each.
  EXPECT_EQ(pickModuleTools("", apiToolsByModule(), {"user", "order"}).size(), 12u);
  // Unprioritised modules come after, sorted.
  Names odd = pickModuleTools("", apiToolsByModule(), {"admin", "nav"});
  // The admin module yields one name here, so nav fills the next round alone.
  EXPECT_THAT(odd, ElementsAre("listnav", "listadmins", "savenav"));
  // Never more than 11 functions.
  work::WorkItem many = Item().what("订单 用户管理 角色 权限 发货 统计");
  // Eleven picked functions plus the four fixed tools, although the text names six subjects.
  EXPECT_EQ(PickAPISpecs(many).size(), 15u);
}

// The list function stays first whatever the verb is, because the other functions work on what it
// finds.
TEST(PickAPI, ShrinkRanksByVerb) {
  const Names page{"listpages", "getpage", "createpage", "savepage", "deletepage", "clearpages"};
  // A limit of 0 means no cut, so this shows the plain ranking, in which savepage moves ahead of
  // createpage.
  EXPECT_EQ(shrinkModule("", page, 0),
            (Names{"listpages", "getpage", "savepage", "createpage", "deletepage", "clearpages"}));
  // Verbs match in any letter case. createpage rises to second place and the limit of three then
  // drops savepage, so ranking has to come before cutting.
  EXPECT_EQ(shrinkModule("请 CREATE 一页", page, 3), (Names{"listpages", "createpage", "getpage"}));
  // 清空 raises both deletepage and clearpages, which pushes getpage out of the three places.
  EXPECT_EQ(shrinkModule("清空", page, 3), (Names{"listpages", "deletepage", "clearpages"}));
  EXPECT_EQ(shrinkModule("", page, 10).size(), 6u);
}

TEST(PickAPI, BoundSpecs) {
  const Names bound = specNames(APIBoundSpecs());
  // 76 API functions and two general tools. An assertion, because the indexes below would run past
  // a shorter list.
  ASSERT_EQ(bound.size(), 78u);
  EXPECT_EQ(bound[0], "listpages");
  EXPECT_EQ(bound[75], "getperm");
  EXPECT_EQ(bound[76], "readartifact");
  EXPECT_EQ(bound[77], "listtools");
}

TEST(PickLocal, ReadOnlyItemsLoseTheWrites) {
  EXPECT_THAT(localWriteTools(),
              ElementsAre("deletefile", "deletenode", "exportfile", "mkdir", "renamefile", "replaceall", "replacenode",
                          "replacetext", "runps", "writedraft", "writefile", "writeportrait"));
  // 31 local tools less the twelve write tools above leaves 19.
  EXPECT_EQ(PickLocalSpecs(Item().what("只读核对首页")).size(), 19u);
  // 核对 alone would suggest reading, but 改 asks for a change and wins, so nothing is removed.
  EXPECT_EQ(PickLocalSpecs(Item().what("核对后改标题")).size(), 31u);
  EXPECT_EQ(PickLocalSpecs({}).size(), 31u);
  EXPECT_EQ(PickLocalSpecs(Item().what("Check").goal("只读")).size(), 19u);
  EXPECT_TRUE(localReadOnly("查看一下"));
  EXPECT_FALSE(localReadOnly("查看后 replace"));
  // Empty text gives no sign of read-only work, which is why an empty item above keeps the full
  // set.
  EXPECT_FALSE(localReadOnly(""));
  // Removal goes strictly by the localWriteTools list, so undoturn and restorefile stay although
  // they sound like changes.
  const Names kept = specNames(PickLocalSpecs(Item().what("只读核对首页")));
  EXPECT_THAT(kept, Contains("datapipe"));
  EXPECT_THAT(kept, Contains("undoturn"));
  EXPECT_THAT(kept, Contains("restorefile"));
  EXPECT_THAT(kept, Not(Contains("writefile")));
}

using PickEnvTest = SiteWorkTest;

TEST_F(PickEnvTest, TheOpenAPIItemsAreMerged) {
  keep({Item().id("t1").who("api").what("改导航").status("done"),
        Item().id("t2").who("api").what("核对订单").needs({"quoteitem"}),
        Item().id("t3").who("local").what("改页面"),
        Item().id("t4").who("api").what("改站点设置").loaded({"user", "page-edit"})});
  // t1 is done and t3 belongs to the local executor, so t2 and t4 remain; their texts are joined
  // in list order.
  const work::WorkItem item = APIWorkItem(&env_);
  EXPECT_EQ(item.Who, "api");
  EXPECT_EQ(item.What, "核对订单；改站点设置");

  env_.APILoaded = {"listroles"};
  const std::set<std::string> allowed = NarrowAPINames(&env_, "顺便看看");
  EXPECT_TRUE(allowed.contains("listorders"));
  EXPECT_TRUE(allowed.contains("setsite"));
  EXPECT_TRUE(allowed.contains("extractquoteitems"));  // the need quoteitem
  EXPECT_TRUE(allowed.contains("roleusers"));          // the loaded user
  EXPECT_TRUE(allowed.contains("listroles"));          // APILoaded
  EXPECT_FALSE(allowed.contains("listnav"));           // the done item is not read
  EXPECT_FALSE(allowed.contains("replacetext"));       // page-edit is not an api group
}

TEST_F(PickEnvTest, WithoutAnOpenAPIItemTheUsersWordsServe) {
  keep({Item().id("t1").who("local").what("改页面")});
  env_.User = "查订单";
  state_.PendingPlan = "再改菜单";
  EXPECT_EQ(APIWorkItem(&env_).What, "查订单 再改菜单");
  EXPECT_EQ(APIWorkItem(&env_).Who, "");
  // With a direct hand-off the open API item is passed over and the user's words are used again.
  env_.DirectDispatch = true;
  keep({Item().id("t1").who("api").what("改站点设置")});
  EXPECT_EQ(APIWorkItem(&env_).What, "查订单 再改菜单");
  EXPECT_EQ(APIWorkItem(nullptr).What, "");
  env_.User = " 查订单 ";
  state_.PendingPlan.clear();
  EXPECT_EQ(APIWorkItem(&env_).What, "查订单");

  // The call's text is cut at 4000 characters before it joins the task.
  env_.User.clear();
  state_.PendingPlan.clear();
  // The 4000 filler characters use up the whole allowance, so 订单 is cut off. With 3990 of them the
  // text ends at character 3993 and the word still counts.
  EXPECT_FALSE(NarrowAPINames(&env_, std::string(4000, 'x') + " 订单").contains("listorders"));
  EXPECT_TRUE(NarrowAPINames(&env_, std::string(3990, 'x') + " 订单").contains("listorders"));
}

TEST_F(PickEnvTest, LocalToolsFollowTheCurrentLocalItem) {
  keep({Item().id("t1").who("local").what("只读核对首页").loaded({"file-manage"})});
  std::set<std::string> tools = LocalToolNames(&env_);
  EXPECT_FALSE(tools.contains("writefile"));
  EXPECT_TRUE(tools.contains("mkdir"));  // file-manage was loaded for the item
  // Groups loaded on the Env add to those loaded on the item. page-edit brings writefile back,
  // quoteitem holds API functions and adds nothing local, and runps stays out because neither
  // local group includes it.
  env_.CapLoaded = {"page-edit", "quoteitem"};
  tools = LocalToolNames(&env_);
  EXPECT_TRUE(tools.contains("writefile"));
  EXPECT_FALSE(tools.contains("listquoteitems"));
  EXPECT_FALSE(tools.contains("runps"));

  // An item of another executor is never read-only; neither is a direct hand-off.
  env_.CapLoaded.clear();
  keep({Item().id("t1").who("exec").what("只读核对首页")});
  EXPECT_EQ(LocalToolNames(&env_).size(), 31u);
  keep({Item().id("t1").who("local").what("只读核对首页")});
  env_.DirectDispatch = true;
  EXPECT_EQ(LocalToolNames(&env_).size(), 31u);
  EXPECT_EQ(LocalToolNames(nullptr).size(), 31u);
}

}  // namespace
}  // namespace tevako::kernel::tool::capability
