/*
 * Pins the capability catalogue, its entries, order, tools, labels and aliases, and the lookups
 * built on it. The lookups differ in how loosely they match: tool names must be exact, capability
 * names may differ in case and outer spaces, and FindCapability also searches for aliases inside a
 * longer text. Order is part of the contract, because it settles ties between aliases and shapes
 * the printed table. The last test calls Init, which makes the same lookups reachable through the
 * hooks of the work and memory packages.
 */
#include "kernel/tool/capability/capability.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/memory/experience.h"
#include "kernel/tool/capability/init.h"
#include "kernel/work/capability.h"

namespace tevako::kernel::tool::capability {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Compares names exactly and does not go through FindCapability, so a mistake in the lookup cannot
// hide one in the catalogue. An unknown name fails the test but still returns an empty entry,
// static so that the reference stays valid.
const Capability& cap(std::string_view name) {
  for (const Capability& c : Capabilities()) {
    if (c.Name == name) return c;
  }
  ADD_FAILURE() << "no capability " << name;
  static const Capability none;
  return none;
}

std::string found(std::string_view text) {
  const Capability* c = FindCapability(text);
  return c ? c->Name : "<none>";
}

TEST(Catalogue, TwentyFourEntriesInOrder) {
  // Name and executor are checked together: six local entries, then fifteen for the api in
  // alphabetical order, then three whose executor has the entry's own name.
  std::vector<std::string> names;
  for (const Capability& c : Capabilities()) names.push_back(c.Name + "/" + c.Exec);
  EXPECT_THAT(names,
              ElementsAre("page-read/local", "page-edit/local", "file-manage/local", "shell/local", "browse/local",
                          "portrait/local", "admin/api", "adtracking/api", "analytics/api", "fulfillment/api",
                          "knowledge/api", "material/api", "nav/api", "order/api", "page/api", "perm/api",
                          "quotation/api", "quoteitem/api", "role/api", "site/api", "user/api", "paint/paint",
                          "schedule/schedule", "exttool/exttool"));
}

TEST(Catalogue, LocalGroupsTakeTheirToolsFromTheToolCatalogue) {
  // ElementsAre also fixes the order of the tools. The page-edit check below leaves the order open
  // and fixes only the set.
  EXPECT_THAT(cap("page-read").Tools, ElementsAre("readfile", "pagetree", "readnode", "findtext", "findnode",
                                                  "readdom", "readhtml", "findline", "grep", "readlines", "sitemap"));
  EXPECT_THAT(cap("page-edit").Tools,
              UnorderedElementsAre("replacetext", "replacenode", "deletenode", "replaceall", "writefile", "writedraft",
                                   "undoturn", "restorefile", "exportfile", "datapipe"));
  EXPECT_THAT(cap("file-manage").Tools, ElementsAre("deletefile", "mkdir", "renamefile"));
  EXPECT_THAT(cap("shell").Tools, ElementsAre("runps"));
  EXPECT_THAT(cap("browse").Tools, ElementsAre("browsecheck", "fetchpage"));
  EXPECT_THAT(cap("portrait").Tools, ElementsAre("readportrait", "writeportrait"));
  EXPECT_EQ(cap("page-edit").Label, "改页面");
  EXPECT_EQ(cap("file-manage").Prompt, "deletefile 只在用户这句写了「确认删除」时用。");
}

TEST(Catalogue, APIEntriesTakeAliasesFromTheMapOrTheKeyWords) {
  // From the alias map: label is the first alias with a Han character.
  const Capability& analytics = cap("analytics");
  // The label is the first alias here, as that one already has Han characters; the plain module
  // name comes last in the list.
  EXPECT_EQ(analytics.Label, "访问统计");
  EXPECT_THAT(analytics.Aliases, ElementsAre("访问统计", "统计", "访问", "访客", "流量", "转化率", "analytics"));
  // From the key words: a label from the first Han key met.
  const Capability& ad = cap("adtracking");
  EXPECT_EQ(ad.Label, "广告触达");
  EXPECT_THAT(ad.Aliases, ElementsAre("广告触达", "广告转化", "attributions", "conversions", "adtracking"));
  EXPECT_THAT(ad.Tools, ElementsAre("attributions", "conversions"));
  EXPECT_EQ(cap("site").Label, "站点设置");
  EXPECT_THAT(cap("site").Aliases, ElementsAre("站点设置", "站点信息", "site", "setsite"));
  EXPECT_EQ(cap("admin").Label, "管理员");
  EXPECT_EQ(cap("material").Label, "物料");
  EXPECT_EQ(cap("quoteitem").Label, "报价项");
  EXPECT_EQ(cap("page").Prompt, "发布前需验收通过；用户说不发布时不要 savepage。");
  // A module without a note has an empty prompt, not a default text.
  EXPECT_EQ(cap("nav").Prompt, "");
  EXPECT_EQ(cap("quoteitem").Tools.size(), 9u);
  EXPECT_TRUE(cap("paint").Tools.empty());
  EXPECT_THAT(cap("exttool").Aliases, ElementsAre("外部工具", "第三方平台", "本机其它软件"));
}

TEST(Catalogue, CapabilityOfTool) {
  EXPECT_EQ(CapabilityOfTool("datapipe"), "page-edit");
  // The tool's name begins with role, but its group is user, so a group cannot be read off the
  // name.
  EXPECT_EQ(CapabilityOfTool("roleusers"), "user");
  EXPECT_EQ(CapabilityOfTool("retryfulfill"), "fulfillment");
  EXPECT_EQ(CapabilityOfTool("readartifact"), "");
  EXPECT_EQ(CapabilityOfTool("listtools"), "");
  // The paint agent's tools belong to no group: "paint" is a swap.
  EXPECT_EQ(CapabilityOfTool("generateimage"), "");
  // Unlike the lookups by capability name, this one neither folds case nor trims.
  EXPECT_EQ(CapabilityOfTool("DataPipe"), "");
  EXPECT_EQ(CapabilityOfTool(" datapipe"), "");
}

TEST(Catalogue, FindCapability) {
  // The text is trimmed and case is ignored, and blank text finds nothing. In 改报价单的收费项 both 报价单
  // and 收费项 have three characters, so quotation wins by standing before quoteitem. A Latin alias
  // must be a whole word: doc is found in "the doc list" but not in "docs".
  struct Row {
    const char* text;
    const char* name;
  } rows[] = {
      {"  PAGE-EDIT  ", "page-edit"},
      {"改页面", "page-edit"},
      {"改页面 ", "page-edit"},
      {"", "<none>"},
      {" \t ", "<none>"},
      // Two three-character aliases: the first in catalogue order keeps it.
      {"改报价单的收费项", "quotation"},
      {"docs", "<none>"},
      {"the doc list", "knowledge"},
      // The longest alias wins: 收费模板 (4) over 报价 (2).
      {"报价里的收费模板", "quoteitem"},
      {"收费项", "quoteitem"},
      {"帮我配图", "paint"},
      {"nothing here", "<none>"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(found(r.text), r.name);
  }
}

TEST(Catalogue, ValidAndCanonicalNames) {
  EXPECT_TRUE(ValidCapability(" Page-Edit "));
  // A label is not a valid name here, though FindCapability and CanonicalCapName both accept it.
  EXPECT_FALSE(ValidCapability("改页面"));
  EXPECT_FALSE(ValidCapability(""));
  // The whole text must be a name, an alias or a tool such as savepage. So 改报价单的收费项 gives "" here,
  // while FindCapability picks quotation out of the same text.
  struct Row {
    const char* text;
    const char* name;
  } rows[] = {
      {"收费模板", "quoteitem"}, {"Analytics", "analytics"}, {"改报价单的收费项", ""}, {" 改页面 ", "page-edit"},
      {"EDIT", "page-edit"},     {"  ", ""},                 {"savepage", "page"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(CanonicalCapName(r.text), r.name);
  }
}

TEST(Catalogue, CapPrompt) {
  EXPECT_EQ(CapPrompt({}), "");
  // Names are taken exactly, so "Page" is as unknown as "nosuch". With no known name left the
  // result is empty, without the heading or the closing advice.
  EXPECT_EQ(CapPrompt({"nosuch", "Page"}), "");
  // The unknown name is skipped without a trace, and paint, which has no prompt, ends after its
  // label with no colon.
  EXPECT_EQ(CapPrompt({"page", "paint", "nosuch"}),
            "# 当前能力\n"
            "- page（后台页面）：发布前需验收通过；用户说不发布时不要 savepage。\n"
            "- paint（生图）\n"
            "缺能力时调 listtools（group 填能力名或中文说法）申请加载，不要猜工具名。");
}

TEST(Catalogue, CapabilityTable) {
  // One line for each kind of executor, entries in catalogue order, so a new capability or a
  // changed label has to be entered here too.
  EXPECT_EQ(CapabilityTable(),
            "本地：page-read（读页面）、page-edit（改页面）、file-manage（文件管理）、shell（本机脚本）、browse（浏览核验）、"
            "portrait（站点画像）\n"
            "后台：admin（管理员）、adtracking（广告触达）、analytics（访问统计）、fulfillment（发货）、knowledge（知识库）、"
            "material（物料）、nav（导航）、order（订单）、page（后台页面）、perm（权限）、quotation（报价单）、"
            "quoteitem（报价项）、role（角色）、site（站点设置）、user（用户）\n"
            "换角色：paint（生图）、schedule（定时任务）、exttool（外部工具）");
}

// The lookups reach the work-list engine and the experience steps through
// their hooks once the package has started.
TEST(Catalogue, StartUpInstallsTheFourHooks) {
  // Has to come before the hooks are used; the check after it stops the test rather than calling
  // an empty one. The hooks are globals and stay set for tests that run later in the same process.
  Init();
  ASSERT_TRUE(work::CapabilityKnown && work::CapabilityExec && work::CanonicalCapability);
  EXPECT_TRUE(work::CapabilityKnown("quoteitem"));
  // CapabilityKnown takes names only, whereas CapabilityExec below also resolves labels and
  // aliases: 收费项 leads to quoteitem and so to "api". An unknown text gives "".
  EXPECT_FALSE(work::CapabilityKnown("报价项"));
  EXPECT_EQ(work::CapabilityExec("收费项"), "api");
  EXPECT_EQ(work::CapabilityExec("改页面"), "local");
  EXPECT_EQ(work::CapabilityExec("nothing"), "");
  EXPECT_EQ(work::CanonicalCapability("收费模板"), "quoteitem");
  // The last check below passes three needs and gets two back, because 收费模板 and QuoteItem both
  // become quoteitem and the repeat is dropped.
  EXPECT_EQ(memory::toolCapabilityHook("datapipe"), "page-edit");
  // The engine now canonicalises needs with the catalogue.
  EXPECT_THAT(work::canonicalCaps({"收费模板", "QuoteItem", "改页面"}), ElementsAre("quoteitem", "page-edit"));
}

}  // namespace
}  // namespace tevako::kernel::tool::capability
