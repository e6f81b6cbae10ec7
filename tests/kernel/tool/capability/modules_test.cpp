/*
 * Checks how API functions are sorted into modules and how modules are recognised in free text.
 * The first half compares the path rule with the tool catalogue and pins the resulting groups. The
 * second half goes from matching a single key, through collecting modules from a sentence, to
 * apiModuleText, whose output is fed to apiModulesOf so that file names do not count as module
 * names.
 */
#include "kernel/tool/capability/modules.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/catalog/catalog.h"

namespace tevako::kernel::tool::capability {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The tool catalogue gives each function its module; the path rule must
// say the same of every row, or a row was filed under the wrong module.
TEST(Modules, ThePathRuleAgreesWithTheToolCatalogue) {
  for (const apiFn& row : apiCatalog()) {
    SCOPED_TRACE(row.Name);
    const catalog::Tool* t = catalog::Find(row.Name);
    // Stops the test here, since the next lines read through the pointer.
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(moduleOfPath(row.Path), t->group);
    EXPECT_EQ(apiModuleOf(row), t->group);
  }
}

TEST(Modules, PathRuleOrderAndFallback) {
  // Several paths would fit two rules, so the order decides: "/site/nav" must reach nav before
  // site, and "/quotation-items" must not be taken for a quotation. A path with no usable segment
  // gives "other".
  struct Row {
    const char* path;
    const char* module;
  } rows[] = {
      {"/orders/{0}/fulfillment/retry", "fulfillment"},  // fulfilment before orders
      {"/roles/{0}/users", "user"},                       // users before roles
      {"/quotation-items/extract", "quoteitem"},
      {"/site/nav", "nav"},
      {"/site/config", "site"},
      {"/coupons/{0}", "coupons"},
      {"//", "other"},
      {"", "other"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(moduleOfPath(r.path), r.module);
  }
  // A row the tool catalogue does not know falls back to its path.
  EXPECT_EQ(apiModuleOf(apiFn{.Name = "nosuchfn", .Path = "/permissions/x"}), "perm");
}

TEST(Modules, FifteenModulesInCatalogueOrder) {
  // Module names come out in alphabetical order, while the tools inside a module do not, so the
  // lists below pin their sequence too.
  const auto m = apiToolsByModule();
  std::vector<std::string> names;
  for (const auto& [k, v] : m) names.push_back(k);
  EXPECT_THAT(names, ElementsAre("admin", "adtracking", "analytics", "fulfillment", "knowledge", "material", "nav",
                                 "order", "page", "perm", "quotation", "quoteitem", "role", "site", "user"));
  EXPECT_THAT(m.at("quoteitem"),
              ElementsAre("listquoteitems", "getquoteitem", "createquoteitem", "batchquoteitems", "updatequoteitem",
                          "deletequoteitem", "batchdeletequoteitems", "batchpricequoteitems", "extractquoteitems"));
  EXPECT_THAT(m.at("fulfillment"), ElementsAre("retryfulfill", "listadapters", "getadapter", "createadapter",
                                               "updateadapter", "deleteadapter", "testadapter", "discoverfulfill"));
  EXPECT_THAT(m.at("user"), ElementsAre("listusers", "listnonadmins", "getuser", "createuser", "updateuser",
                                        "setuserroles", "setuserstatus", "resetpassword", "deleteuser", "roleusers"));
  EXPECT_THAT(m.at("knowledge"),
              ElementsAre("uploadfile", "listdocs", "downloaddoc", "deletedoc", "retrydocs", "reconciledocs"));
  // The four lists above name 33 tools; the total also catches one lost or added in the other
  // eleven modules.
  size_t total = 0;
  for (const auto& [k, v] : m) total += v.size();
  EXPECT_EQ(total, 76u);
}

TEST(Modules, KeyHit) {
  // An ASCII key must stand as a whole word: a letter or underscore beside it prevents a hit, but
  // a Chinese character does not, as in "页面page". A Chinese key matches anywhere in the text. Case
  // and blanks around the key are ignored, and a blank key hits nothing.
  struct Row {
    const char* text;
    const char* key;
    bool hit;
  } rows[] = {
      {"edit page.", "page", true},
      {"页面page", "page", true},
      {"Edit PAGE now", " page ", true},
      {"pages", "page", false},
      {"savepage", "page", false},
      {"page_1", "page", false},
      {"listdocs", "doc", false},
      {"the doc list", "doc", true},
      {"先发布首页", "发布", true},
      {"先发布首页", "  ", false},
      {"", "page", false},
      // A later occurrence may stand alone after an earlier one did not.
      {"pages and page", "page", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.text) + " / " + r.key);
    EXPECT_EQ(moduleKeyHit(r.text, r.key), r.hit);
  }
}

TEST(Modules, ModulesOfText) {
  // The result follows a fixed module order, not the order in the text: "Analytics for the SITE"
  // gives site first. The bare word 报价 names no module, as the last row shows.
  struct Row {
    const char* text;
    std::vector<std::string> modules;
  } rows[] = {
      {"不发布，只改导航", {"nav"}},
      {"删除 报价项", {"quoteitem"}},
      {"改报价单的收费项", {"quoteitem", "quotation"}},
      {"listpages 和 pages", {}},
      {"发布首页并改菜单，查订单", {"page", "nav", "order"}},
      {"Analytics for the SITE", {"site", "analytics"}},
      {"报价页改版", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(apiModulesOf(r.text), r.modules);
  }
}

TEST(Modules, FileTargetsAndPathMentionsNameNoModule) {
  // A file target is left out; a record target is read.
  EXPECT_THAT(apiModulesOf(apiModuleText("核对", {"网页/订单.html", "菜单"})), ElementsAre("nav"));
  // A path mentioned in the text is blanked.
  const std::string t = apiModuleText("读 网页/订单.html 和 工件/chat/w/t1/报价.json", {});
  EXPECT_THAT(apiModulesOf(t), IsEmpty());
  // The path is gone from the text itself, so the empty result does not depend on which keys
  // exist.
  EXPECT_EQ(t.find("订单"), std::string::npos);
}

}  // namespace
}  // namespace tevako::kernel::tool::capability
