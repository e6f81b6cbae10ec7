/*
 * Checks how work items are matched to executors by the words, targets and needs they carry. Small
 * text predicates are tested first, then CheckItemCapability, which refuses a badly assigned item,
 * and RouteByNeeds, which reassigns items in place. The capability hooks are shared state: they
 * are unset unless a test holds a CatalogueHooks object, and the same need can give a different
 * result in each case. Refusal counts outlive a single call, so tests compare them before and
 * after.
 */
#include "kernel/work/capability.h"

#include <map>

#include "core/text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalogue_hooks.h"
#include "kernel/policy/reject.h"
#include "support/matchers.h"
#include "work_helpers.h"

namespace tevako::kernel::work {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::CatalogueHooks;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// A rule without an entry reads as 0, so this also works before the first refusal under that rule.
int64_t refusals(std::string_view rule) {
  for (const policy::Hit& h : policy::Counts()) {
    if (h.Rule == rule) return h.N;
  }
  return 0;
}

// The id is fixed to t1, so a test that puts several of these into one list has to renumber them.
WorkItem task(std::string who, std::string what, std::vector<std::string> targets = {},
              std::vector<std::string> needs = {}) {
  WorkItem it;
  it.ID = "t1";
  it.Who = std::move(who);
  it.What = std::move(what);
  it.Targets = std::move(targets);
  it.Needs = std::move(needs);
  return it;
}

// Pins both ends of each list and checks that the lookup functions accept each listed name. Adding
// a name at the front or back of a list means updating the expectation here.
TEST(ToolNames, ListsAreComplete) {
  EXPECT_EQ(apiToolNames.front(), "listquoteitems");
  EXPECT_EQ(apiToolNames.back(), "extractquoteitems");
  EXPECT_EQ(localToolNames.front(), "writefile");
  EXPECT_EQ(localToolNames.back(), "runps");
  for (std::string_view name : apiToolNames) EXPECT_TRUE(apiToolNamed(name)) << name;
  for (std::string_view name : localToolNames) EXPECT_TRUE(localToolNamed(name)) << name;
}

TEST(TokenContains, AsciiWordBoundaries) {
  struct Row {
    std::string text, token;
    bool want;
  };
  // Lower-case letters, digits and the underscore next to the token spoil a match, but a hyphen or
  // the bytes of a Chinese character do not. The token itself is trimmed and lower-cased first, so
  // " GetPage " finds getpage, and a blank token matches nothing.
  const std::vector<Row> rows = {
      {"savepage", "savepage", true},
      {"mysavepage2", "savepage", false},
      {"savepage_x", "savepage", false},
      {"savepage发布", "savepage", true},
      {"发布savepage", "savepage", true},
      {"用 savepage 发", "savepage", true},
      {"savepage-x", "savepage", true},
      {"Xsavepage", "savepage", true},  // callers lower-case the text; an upper-case byte is no token byte
      {"savepages then savepage", "savepage", true},  // a later occurrence is tried
      {"getpage", " GetPage ", true},
      {"anything", "  ", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text + " / " + row.token);
    EXPECT_EQ(tokenContains(row.text, row.token), row.want);
  }
}

TEST(TextTests, LocalApiAndPublish) {
  struct Row {
    std::string text;
    bool local, api, publish;
  };
  // A named local tool outweighs the back-office wording: adding writefile to 软删 报价项 turns api off
  // and local on. Deleting counts as api work only together with a quote term, so 软删 旧页面 is
  // neither. A negated 发布 switches publish off even when upload follows, yet savepage still marks
  // the text as api work.
  const std::vector<Row> rows = {
      {"用 getquotation 查报价", false, true, false},
      {"ReadFile 网页/a.html", true, false, false},
      {"把 网页/a.HTML 的标题替换掉", true, false, false},
      {"把 a.html 写入", true, false, false},
      {"软删 报价项 A", false, true, false},
      {"删除报价 收费项", false, true, false},
      {"软删 报价项 再 writefile", true, false, false},
      {"软删 旧页面", false, false, false},
      {"发布首页", false, false, true},
      {"不发布 savepage", false, true, false},
      {"不要发布，只 upload", false, false, false},
      {"UploadDoc 合同", false, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(definiteLocal(row.text), row.local);
    EXPECT_EQ(definiteAPI(row.text), row.api);
    EXPECT_EQ(publishOrUpload(row.text), row.publish);
  }
  EXPECT_TRUE(hasLocalPage("x", {"网页/a.html"}));
  // A target with the file: prefix does not count as a page here, although siteWriteTarget accepts
  // the same one. The refusals of the local executor below depend on this.
  EXPECT_FALSE(hasLocalPage("x", {"file:网页/a.html", "uuid-0123456789ab"}));
  // Text alone is enough when it names a path under 网页/, even without an extension.
  EXPECT_TRUE(hasLocalPage("改 网页/新闻", {}));
}

TEST(SiteWriteTarget, FilesOutsideTheWorkFolders) {
  struct Row {
    std::string target;
    bool want;
  };
  // The file: prefix is stripped and backslashes are read as slashes before the folder is judged,
  // so every spelling of a path under 工件 here is refused. A bare extension such as ".md" still
  // counts as a file, while a uuid or a blank does not.
  const std::vector<Row> rows = {
      {"网页/a.html", true},       {"file:网页/a.html", true}, {"file:工件/chat/w-1/a.md", false},
      {"工件/job/j-1/x.json", false}, {"工件\\chat\\x.md", false}, {".md", true},
      {"file:", false},             {"  ", false},              {"uuid-0123456789abcdef", false},
      {"物料/logo.png", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    EXPECT_EQ(siteWriteTarget(row.target), row.want);
  }
}

TEST(RoleNeedsSiteWrite, OnlyRoleExecutorsThatWriteFiles) {
  struct Row {
    std::string name;
    WorkItem item;
    bool want;
  };
  // These two items set fields that task() has no parameter for, to show that DoneWhen and
  // TargetFile are looked at as well as the targets.
  WorkItem doneWhen = task("schedule", "每天整理");
  doneWhen.DoneWhen = "用 writefile 写日报";
  WorkItem targetFile = task("exttool", "转换文件");
  targetFile.TargetFile = "文档/a.md";
  // For paint the place of the target decides: a page under 网页 needs site writing, a picture in
  // the work folder does not. The need " Page-Edit " matches after trimming and lower-casing. The
  // local row meets the same signs and still gives false, because the question is only asked of
  // role executors.
  const std::vector<Row> rows = {
      {"paint with a page target", task("paint", "画图", {"网页/a.html"}), true},
      {"paint into the work folder", task("paint", "画图", {"工件/chat/w-1/a.png"}), false},
      {"paint only", task("paint", "画一张海报"), false},
      {"page-edit need", task("exttool", "跑脚本", {}, {" Page-Edit "}), true},
      {"local tool named in done-when", doneWhen, true},
      {"target file", targetFile, true},
      {"local executor never", task("local", "写 网页/a.html", {"网页/a.html"}), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(roleNeedsSiteWrite(row.item), row.want);
  }
}

TEST(CheckItemCapability, RefusalsByExecutor) {
  // The quoted text is cut to 60 characters: "readfile " takes 9, which leaves room for 51 of the
  // 70 x's before the "…".
  const std::string long70(70, 'x');
  struct Row {
    std::string name;
    WorkItem item;
    std::string message;  // "" passes
  };
  // For local, a page in the text or the targets excuses back-office words, but a file: target
  // does not. For api, a local tool is excused when the text also publishes or names an api tool;
  // "readfile 但不发布" is refused because the negation cancels the publishing. With no hooks
  // installed, even the made-up need 飞行 passes.
  const std::vector<Row> rows = {
      {"local with back-office work",
       task("local", "用 getquotation 查报价"),
       "被拒（wrong_who）：这项需要后台接口，应派给 api，不要派 local：用 getquotation 查报价。可以怎么做：改派 api"},
      {"local naming a page passes", task("local", "用 getquotation 查报价 写进 网页/价目"), ""},
      {"local with a page target passes", task("local", "用 getquotation 查报价", {"网页/a.html"}), ""},
      {"local with a file: target refused",
       task("local", "用 getquotation 查报价", {"file:物料/x"}),
       "被拒（wrong_who）：这项需要后台接口，应派给 api，不要派 local：用 getquotation 查报价。可以怎么做：改派 api"},
      {"local with the name inside a word passes", task("local", "用 mygetquotation2 查"), ""},
      {"paint editing a page",
       task("paint", "把 网页/a.html 的横幅替换掉"),
       "被拒（wrong_who）：配图只负责生图，改文件/调接口请另派 local 或 api：把 网页/a.html 的横幅替换掉。可以怎么做：改派 local 或 api"},
      {"paint alone passes", task("paint", "画一张横幅"), ""},
      {"api reading a file",
       task("api", "readfile " + long70),
       "被拒（wrong_who）：这项需要改本地文件，应派给 local，不要派 api：readfile " + std::string(51, 'x') +
           "…。可以怎么做：改派 local"},
      {"api reading a file to publish passes", task("api", "readfile 后发布"), ""},
      {"api refusing to publish", task("api", "readfile 但不发布"),
       "被拒（wrong_who）：这项需要改本地文件，应派给 local，不要派 api：readfile 但不发布。可以怎么做：改派 local"},
      {"api naming both passes", task("api", "readfile 再 savepage"), ""},
      {"exec without hooks passes any need", task("exec", "做", {}, {"飞行"}), ""},
      {"blank executor passes", task(" ", "getquotation"), ""},
      {"schedule passes", task("schedule", "readfile getquotation"), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.message.empty()) {
      EXPECT_THAT(CheckItemCapability(row.item), IsOk());
    } else {
      EXPECT_THAT(CheckItemCapability(row.item), HasMessage(row.message));
    }
  }
}

TEST(CheckItemCapability, RefusalsAreCounted) {
  // Earlier tests in the same process may have raised this count, so only the difference is
  // compared. Both executors below are refused under the same rule, which makes it 2.
  int64_t before = refusals("wrong_who");
  ASSERT_FALSE(CheckItemCapability(task("local", "getquotation")).ok());
  ASSERT_FALSE(CheckItemCapability(task("paint", "writefile")).ok());
  EXPECT_EQ(refusals("wrong_who"), before + 2);
}

TEST(CheckItemCapability, UnknownNeedsWithTheCatalogue) {
  // Has to be a named local: an unnamed temporary would be destroyed at the end of its statement
  // and take the hooks away before the checks run.
  CatalogueHooks hooks;
  EXPECT_THAT(CheckItemCapability(task("exec", "改首页", {}, {"page-edit"})), IsOk());
  int64_t before = refusals("unknown_capability");
  // Both 飞行 and 瞬移 are unknown, but only the first is reported, and the item adds one refusal, not
  // two.
  EXPECT_THAT(CheckItemCapability(task("exec", "改首页", {}, {"page-edit", "飞行", "瞬移"})),
              HasMessage("被拒（unknown_capability）：needs 里的「飞行」不是已登记的能力：改首页。"
                         "可以怎么做：从修改计划名单里的能力表选，或不写 needs 由程序推断"));
  EXPECT_EQ(refusals("unknown_capability"), before + 1);
}

TEST(CanonicalCaps, MergesSpellings) {
  // Without hooks the names are only trimmed, lower-cased and merged, so 报价 and quotes stay apart.
  EXPECT_THAT(canonicalCaps({"Page-Edit", " page-edit ", "", "报价", "quotes"}),
              ElementsAre("page-edit", "报价", "quotes"));
  // Now both spellings become quote and merge at the position of the first. The hook returns an
  // empty string for page-edit and paint, and those keep their own names.
  CatalogueHooks hooks;
  EXPECT_THAT(canonicalCaps({"Page-Edit", "page-edit", "报价", "quotes", "paint"}),
              ElementsAre("page-edit", "quote", "paint"));
}

TEST(RouteByNeeds, MovesItemsBeyondTheirExecutor) {
  CatalogueHooks hooks;
  // Covers three reasons to move an item and three to leave it. In t2, page-edit belongs to local
  // and 报价 to api, so no single one of them can carry it. t4 is already with exec, the need of t5
  // fits api, and t6 only draws.
  WorkList list = testing::listOf({
      task("paint", "画横幅", {"网页/a.html"}),
      task("local", "改首页 网页/a.html", {"网页/a.html"}, {"page-edit", "报价"}),
      task("local", "用 getquotation 查报价"),
      task("exec", "getquotation readfile", {}, {"飞行"}),
      task("api", "listpages", {}, {"quotes"}),
      task("paint", "画一张图"),
  }, 3, "w-9");
  // The notes name items by id, so the identical ids from task() must be replaced first.
  for (size_t i = 0; i < list.Items.size(); ++i) list.Items[i].ID = "t" + std::to_string(i + 1);

  std::vector<std::string> notes = RouteByNeeds(list);
  // Only moved items produce a note, so six items give three.
  EXPECT_THAT(notes, ElementsAre("t1 原派 paint，还要写站点文件，已改为 exec",
                                 "t2 原派 local，needs 跨本地和后台，已改为 exec",
                                 "t3 原派 local，所做的事超出它的工具范围，已改为 exec"));
  std::vector<std::string> who;
  for (const WorkItem& it : list.Items) who.push_back(it.Who);
  EXPECT_THAT(who, ElementsAre("exec", "exec", "exec", "exec", "api", "paint"));
  // This item came in without needs. After the move they record both the drawing and the page
  // edit.
  EXPECT_THAT(list.Items[0].Needs, ElementsAre("paint", "page-edit"));
  EXPECT_THAT(list.Items[1].Needs, ElementsAre("page-edit", "quote"));
  // Needs are brought to their canonical spelling even on an item that keeps its executor.
  EXPECT_THAT(list.Items[4].Needs, ElementsAre("quote"));
  // Routing changes items in place and leaves the list's version and work id as they were.
  EXPECT_EQ(list.Version, 3);
  EXPECT_EQ(list.WorkID, "w-9");
}

TEST(RouteByNeeds, WithoutHooksNeedsNeverCross) {
  // The two spellings merge by lower-casing, but with no hook to say that quote belongs to api,
  // the item stays with local.
  WorkList list = testing::listOf({task("local", "改首页 网页/a.html", {}, {"Quote", "quote"})});
  EXPECT_THAT(RouteByNeeds(list), IsEmpty());
  EXPECT_EQ(list.Items[0].Who, "local");
  EXPECT_THAT(list.Items[0].Needs, ElementsAre("quote"));
}

}  // namespace
}  // namespace tevako::kernel::work
