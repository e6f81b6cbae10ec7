#include "kernel/tool/capability/load.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text.h"
#include "kernel/text/strings.h"
#include "kernel/tool/work.h"

#include "kernel/work/workspace.h"
#include "fixture.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tevako::kernel::tool::capability {
namespace {

using tevako::testing::IsOk;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

const Capability& cap(std::string_view name) {
  const Capability* c = FindCapability(name);
  EXPECT_TRUE(c) << name;
  return *c;
}

const char kNeedQuoteItem[] =
    R"({"needs":["quoteitem"],"reason":"need_capability","say":"当前执行者没有「报价项」能力。请立即原样交回这段 JSON，程序会按新能力重组执行者续做本项。","status":"failed"})";
const char kLimit[] =
    R"({"status":"failed","reason":"no_capability","say":"本项已加载 3 次能力，不能再加。请交回上一层拆项或重出做法。"})";

// A site with a saved work list whose current item is t2.
class LoadTest : public SiteWorkTest {
 protected:
  LoadTest() {
    keep({Item().id("t1").who("local").what("读首页").status("done"),
          Item().id("t2").who("exec").what("整理").loaded({"nav"})});
  }
  work::WorkList stored() { return *work::ReadScoped(env_.Dir, "w-1"); }
};

TEST_F(LoadTest, ALoadIsRecordedOnTheEnvAndTheItemOnce) {
  ASSERT_EQ(stored().Version, 1);
  const std::string reply = loadCap(env_, "exec", cap("quoteitem"));
  EXPECT_THAT(reply, StartsWith("已加载能力 quoteitem（报价项），下一步可直接调用：\nlistquoteitems — "));
  EXPECT_EQ(std::count(reply.begin(), reply.end(), '\n'), 9);
  EXPECT_THAT(env_.CapLoaded, ElementsAre("quoteitem"));
  EXPECT_EQ(env_.APILoaded.size(), 9u);
  EXPECT_TRUE(env_.APILoaded.contains("extractquoteitems"));
  EXPECT_THAT(stored().Items[1].Loaded, ElementsAre("nav", "quoteitem"));
  EXPECT_EQ(stored().Version, 2);

  // Again: the list stays as it is.
  (void)loadCap(env_, "exec", cap("quoteitem"));
  EXPECT_THAT(stored().Items[1].Loaded, ElementsAre("nav", "quoteitem"));
  EXPECT_EQ(stored().Version, 2);
  EXPECT_EQ(capLoadCount(&env_), 2);
}

TEST_F(LoadTest, ToolLinesCarryDescriptionsCutAtFifty) {
  const std::string reply = loadCap(env_, "local", cap("file-manage"));
  const std::vector<std::string> lines = kernel::text::split(reply, "\n");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "已加载能力 file-manage（文件管理），下一步可直接调用：");
  EXPECT_THAT(lines[1], StartsWith("deletefile — "));
  EXPECT_EQ(core::text::count(lines[1]), core::text::count("deletefile — ") + 50 + 1);
  EXPECT_THAT(lines[1], ::testing::EndsWith("…"));
  EXPECT_TRUE(env_.APILoaded.empty());  // a local group adds no API functions
}

TEST_F(LoadTest, AnotherExecutorsCapabilityIsHandedBack) {
  EXPECT_EQ(loadCap(env_, "local", cap("quoteitem")), kNeedQuoteItem);
  EXPECT_EQ(loadCap(env_, "local", cap("quoteitem")), kNeedQuoteItem);
  EXPECT_THAT(env_.NeedCaps, ElementsAre("quoteitem"));
  EXPECT_TRUE(env_.CapLoaded.empty());
  EXPECT_THAT(stored().Items[1].Loaded, ElementsAre("nav"));
  // A swap is never loaded, from any executor.
  for (const char* role : {"exec", "local", "api"}) {
    EXPECT_THAT(loadCap(env_, role, cap("paint")), StartsWith(R"({"needs":["paint"])")) << role;
  }
  // The api executor runs api groups, not local ones.
  EXPECT_THAT(loadCap(env_, "api", cap("page-edit")), StartsWith(R"({"needs":["page-edit"])"));
  EXPECT_THAT(loadCap(env_, "api", cap("nav")), StartsWith("已加载能力 nav"));
}

TEST_F(LoadTest, ThreeCapabilitiesPerItem) {
  // nav is already on the item; two more make three.
  (void)loadCap(env_, "exec", cap("site"));
  (void)loadCap(env_, "exec", cap("shell"));
  EXPECT_EQ(capLoadCount(&env_), 3);
  EXPECT_EQ(loadCap(env_, "exec", cap("browse")), kLimit);
  // The limit comes before the executor check.
  EXPECT_EQ(loadCap(env_, "local", cap("quoteitem")), kLimit);
  EXPECT_TRUE(env_.NeedCaps.empty());
  // Reloading one of the three is still allowed, whether it came from the
  // item or from this dispatch.
  EXPECT_THAT(loadCap(env_, "exec", cap("shell")), StartsWith("已加载能力 shell"));
  EXPECT_THAT(loadCap(env_, "exec", cap("nav")), StartsWith("已加载能力 nav"));
  EXPECT_THAT(stored().Items[1].Loaded, ElementsAre("nav", "site", "shell"));
}

TEST_F(LoadTest, AFailedSaveLeavesTheLoadEffective) {
  // The work folder cannot be written: a file stands where it should be.
  std::filesystem::remove_all(env_.Dir + "/工件");
  tmp_.write("工件", "not a folder");
  const std::string reply = loadCap(env_, "exec", cap("site"));
  EXPECT_THAT(reply, StartsWith("已加载能力 site"));
  EXPECT_TRUE(env_.CapLoaded.contains("site"));
  EXPECT_TRUE(env_.APILoaded.contains("setsite"));
  // The session still holds the list with the load, for this turn.
  EXPECT_NE(state_.PendingWork.find("site"), std::string::npos);
}

TEST(Load, WithoutAStateOnlyTheEnvRecords) {
  Env e;
  EXPECT_THAT(loadCap(e, "local", cap("browse")), StartsWith("已加载能力 browse"));
  EXPECT_THAT(e.CapLoaded, ElementsAre("browse"));
  EXPECT_THAT(itemLoaded(&e), IsEmpty());
  EXPECT_EQ(capLoadCount(&e), 1);
  EXPECT_EQ(capLoadCount(nullptr), 0);
  noteItemLoaded(nullptr, "x");
}

TEST(Load, LooksToolIdent) {
  struct Row {
    const char* text;
    bool ident;
  } rows[] = {
      {"deletequoteitem", true}, {"  mcp_shop_list ", true}, {"", false},        {"   ", false},
      {"two words", false},      {"a\tb", false},            {"改页面", false},   {"page改", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(looksToolIdent(r.text), r.ident);
  }
}

}  // namespace
}  // namespace tevako::kernel::tool::capability
