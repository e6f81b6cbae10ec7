/*
 * Checks how a work item or a free text becomes a list of capabilities, and how that list becomes
 * tool names. InferCaps reads the item's words, ItemCaps joins explicit needs, inferred names and
 * loaded names under a limit, and CapToolNames expands the result. ExecToolNames runs the whole
 * path from the env: the current item decides when it belongs to the exec executor, and otherwise
 * the text handed in does. Most expectations compare whole lists, so the order of names is checked
 * as well as their presence.
 */
#include "kernel/tool/capability/infer.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/tool/work.h"

#include "fixture.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tevako::kernel::tool::capability {
namespace {

using tevako::testing::IsOk;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

using Names = std::vector<std::string>;

TEST(Infer, CapsFromTheItemsWords) {
  struct Row {
    const char* name;
    work::WorkItem item;
    Names caps;
  } rows[] = {
      {"target file and an edit verb", Item().what("把标题改短").targetFile("网页/index.html"), {"page-read", "page-edit"}},
      {"a draft without an edit verb", Item().what("看看 草稿/a.txt 的内容"), {"page-read"}},
      {"an edit verb alone", Item().what("改一下"), {}},
      {"a web address in any case", Item().what("参考 HTTPS://example.com 的布局"), {"browse"}},
      {"browse words", Item().goal("截图核验"), {"browse"}},
      {"conversion without a page", Item().what("把 data.json 转成md"), {"page-edit"}},
      {"portrait, file work and script", Item().what("更新画像，重命名旧图，用 pwsh 整理"), {"portrait", "file-manage", "shell"}},
      {"modules after the local groups", Item().what("核对 网页/a.html 的报价单").inputs({"菜单"}),
       {"page-read", "quotation", "nav"}},
      {"a file target names no module", Item().what("看一下").targets({"网页/订单.html"}), {"page-read"}},
      {"done-when is read", Item().doneWhen("页面已发布"), {"page"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A vector comparison, so a right set in the wrong order fails too: the row with 报价单 and 菜单
    // must give page-read before quotation and nav.
    EXPECT_EQ(InferCaps(r.item), r.caps);
  }
}

TEST(Infer, DirectCapabilities) {
  EXPECT_TRUE(isDirectCap("page-edit"));
  // Case is ignored, but blanks are not: the same name with a leading blank is refused below.
  EXPECT_TRUE(isDirectCap("QuoteItem"));
  EXPECT_FALSE(isDirectCap(" page-edit"));  // not trimmed
  EXPECT_FALSE(isDirectCap("改页面"));       // a label
  EXPECT_FALSE(isDirectCap("收费项"));       // an alias
  EXPECT_FALSE(isDirectCap("paint"));       // a swap
  EXPECT_FALSE(isDirectCap(""));
}

TEST(Infer, ItemCapsLimitAndOrder) {
  // A std::set iterates in sorted order, which is why the last two expected names of the loaded
  // row are browse, then zzz. Names from this set are kept even when unknown, unlike an unknown
  // need such as nosuch.
  std::set<std::string> outside{"zzz", "browse"};
  struct Row {
    const char* name;
    work::WorkItem item;
    const std::set<std::string>* loaded;
    Names caps;
  } rows[] = {
      {"swaps are left out, names lower-cased", Item().needs({"quoteitem", "paint", "Page-Edit"}), nullptr,
       {"quoteitem", "page-edit"}},
      {"page-read counts without page-edit", Item().needs({"page-read", "quoteitem", "quotation", "order", "user"}), nullptr,
       {"page-read", "quoteitem", "quotation", "order"}},
      {"page-read is free beside page-edit", Item().needs({"page-edit", "page-read", "quoteitem", "quotation", "order"}),
       nullptr, {"page-edit", "page-read", "quoteitem", "quotation", "order"}},
      {"nothing gives reading and editing", {}, nullptr, {"page-read", "page-edit"}},
      {"labels and unknown needs are dropped", Item().needs({"改页面", "nosuch", " nav"}), nullptr,
       {"page-read", "page-edit"}},
      {"loaded names come after the limit, unlimited",
       Item().needs({"quoteitem", "quotation", "order", "user"}).loaded({"Nav", "paint", "site"}), &outside,
       {"quoteitem", "quotation", "order", "user", "nav", "site", "browse", "zzz"}},
      {"needs before inferred names", Item().what("改报价单").needs({"nav"}), nullptr, {"nav", "quotation"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The limit is four names. Of page-read, quoteitem, quotation, order and user, the fifth is
    // dropped; with page-edit present, page-read is not counted, so five names come back. Loaded
    // names are added after the cut: four needs plus nav, site, browse and zzz give eight.
    EXPECT_EQ(ItemCaps(r.loaded, r.item), r.caps);
  }
}

TEST(Infer, ToolNamesOfCapabilities) {
  EXPECT_THAT(CapToolNames({}), ElementsAre("listtools", "readartifact"));
  // The resident pair is there whatever is asked. Shell in a second spelling adds no second runps,
  // and the unknown name and the swap add nothing.
  EXPECT_THAT(CapToolNames({"shell", "nosuch", "Shell", "paint"}), ElementsAre("listtools", "readartifact", "runps"));
  // Two resident tools, nine for quoteitem and eleven for page-read; a tool shared between the
  // groups would make the sum too large.
  EXPECT_EQ(CapToolNames({"quoteitem", "page-read"}).size(), 2u + 9u + 11u);
}

TEST(Infer, ExecBoundSpecs) {
  const std::vector<llm::ToolSpec> specs = ExecBoundSpecs();
  // Indexes 0 to 29 are 30 local tools, 30 to 105 are 76 back-office functions, and listtools
  // closes the list: 30 + 76 + 1 = 107. Adding or removing a tool shifts the positions below.
  ASSERT_EQ(specs.size(), 107u);
  EXPECT_EQ(specs.front().Name, "readfile");
  EXPECT_EQ(specs[29].Name, "restorefile");  // the last local tool; listtools is not among them
  EXPECT_EQ(specs[30].Name, "listpages");    // the back-office functions follow
  EXPECT_EQ(specs[105].Name, "getperm");
  EXPECT_EQ(specs.back().Name, "listtools");
  EXPECT_EQ(specs.back().Desc,
            "缺工具时申请加载能力组，下一步即可直接调用。group 填能力名或中文说法（如 page-edit、改页面、收费项）；返回 "
            "need_capability 时原样交回。");
  ASSERT_EQ(specs.back().Params.size(), 2u);
  EXPECT_TRUE(specs.back().Params[0].Optional);
  std::set<std::string> names;
  for (const auto& s : specs) names.insert(s.Name);
  // The set drops repeats, so equal sizes mean that no name occurs twice.
  EXPECT_EQ(names.size(), specs.size());
}

using ExecToolsTest = SiteWorkTest;

TEST_F(ExecToolsTest, TheCurrentExecItemDecides) {
  keep({Item().id("t1").who("exec").what("整理").needs({"shell"})});
  env_.CapLoaded = {"nav"};
  // The text alone would infer quotation. Its absence from Caps shows that the item's needs win,
  // with the env's loaded names added after them.
  ExecTools t = ExecToolNames(&env_, "改报价单");
  EXPECT_THAT(t.Caps, ElementsAre("shell", "nav"));
  EXPECT_THAT(t.Names, ElementsAre("listnav", "listtools", "readartifact", "runps", "savenav"));
}

TEST_F(ExecToolsTest, AnItemOfAnotherExecutorOrADirectHandOffFallsBackToTheText) {
  keep({Item().id("t1").who("api").what("整理").needs({"shell"})});
  EXPECT_THAT(ExecToolNames(&env_, "改报价单").Caps, ElementsAre("quotation"));
  // The item goes back to exec, so the direct hand-off is the one thing left that can turn the
  // choice to the text.
  keep({Item().id("t1").who("exec").what("整理").needs({"shell"})});
  env_.DirectDispatch = true;
  EXPECT_THAT(ExecToolNames(&env_, "改报价单").Caps, ElementsAre("quotation"));
  EXPECT_THAT(ExecToolNames(nullptr, "").Caps, ElementsAre("page-read", "page-edit"));
}

TEST(ExecTools, ALongTextIsCutBeforeInference) {
  // The module word stands past the 4000th character and is not read.
  std::string text(4000, 'x');
  EXPECT_THAT(ExecToolNames(nullptr, text + " 报价单").Caps, ElementsAre("page-read", "page-edit"));
  // 3990 fillers, a blank and three Han characters end at character 3994, inside the cut, so the
  // word is still read.
  EXPECT_THAT(ExecToolNames(nullptr, std::string(3990, 'x') + " 报价单").Caps, ElementsAre("quotation"));
}

}  // namespace
}  // namespace tevako::kernel::tool::capability
