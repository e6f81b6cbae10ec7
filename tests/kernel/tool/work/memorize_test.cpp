/*
 * Checks the memory tools together with two helpers that judge and describe tool calls. Memorize
 * is driven with hand-built calls against the fixture's env_ and state_, and env_.Remembered
 * carries the count of changes from call to call until Reset starts a new turn. The remaining
 * tests need no fixture: they compare the memory specs with the catalogue, and run IsWrite and
 * StepArgs over tables of inputs.
 */
#include "kernel/tool/work/memorize.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/catalog/catalog.h"
#include "localfs/store.h"
#include "work_fixture.h"

namespace tevako::kernel::tool::work {
namespace {

using ::testing::StartsWith;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

llm::ToolCall call(std::string name, std::map<std::string, std::string> args) {
  return llm::ToolCall{"c1", std::move(name), std::move(args)};
}

using MemorizeTest = WorkToolTest;

TEST_F(MemorizeTest, ThreeChangesPerTurnFailuresIncluded) {
  // An unknown name is refused without using up a change: the counter reads 3 after the three
  // failures that follow, not 4.
  EXPECT_THAT(Memorize(&env_, call("recall", {})), HasMessage("没有这项功能：recall"));
  for (int i = 0; i < 3; ++i) EXPECT_THAT(Memorize(&env_, call("remember", {})), HasMessage("事实不能为空"));
  EXPECT_EQ(env_.Remembered, 3);
  // The fourth call is valid in itself and fails on the limit alone. A call refused this way
  // leaves the counter at 3.
  EXPECT_THAT(Memorize(&env_, call("remember", {{"fact", "页脚写上备案号"}})), HasMessage("本轮记忆最多改 3 次"));
  EXPECT_EQ(env_.Remembered, 3);
  Reset(env_);
  EXPECT_THAT(Memorize(&env_, call("remember", {{"fact", "页脚写上备案号"}})), IsOk()) << "a new turn allows three";
}

TEST_F(MemorizeTest, EachToolReachesTheMemory) {
  auto kept = Memorize(&env_, call("remember", {{"fact", "页脚写上备案号"}, {"source", "user"}}));
  ASSERT_THAT(kept, IsOk());
  EXPECT_EQ(*kept, "已记住 事实#1：页脚写上备案号");
  // The portrait is passed along: a fact it already holds is refused.
  state_.Known = "商业意图采集：主营定制家具";
  // This refusal counts as a change too. With the remember before it and the forget after it the
  // turn's three are used up, which is why Reset comes before the last two checks.
  EXPECT_THAT(Memorize(&env_, call("remember", {{"fact", "主营定制家具"}})),
              HasMessage("画像里已有这一项，以画像为准；要改画像请用 writeportrait"));
  auto forgot = Memorize(&env_, call("forget", {{"text", "页脚写上备案号"}}));
  ASSERT_THAT(forgot, IsOk());
  EXPECT_EQ(*forgot, "已忘掉 事实#1：页脚写上备案号");
  Reset(env_);
  EXPECT_THAT(Memorize(&env_, call("correct", {})), HasMessage("纠正说明不能为空"));
  EXPECT_THAT(Memorize(&env_, call("forget", {{"text", "没有这回事"}})), HasMessage("没有对得上的记忆"));
}

TEST(MemorySpecs, TheMemoryFamilyOfTheCatalogue) {
  std::vector<std::string_view> names;
  for (const llm::ToolSpec& s : MemorySpecs()) names.push_back(s.Name);
  // The comparison covers order as well as content, so a tool added to one side or moved there has
  // to be changed in the other.
  EXPECT_EQ(names, catalog::NamesOf(catalog::Family::kMemory));
  const llm::ToolSpec& remember = MemorySpecs()[0];
  ASSERT_EQ(remember.Params.size(), 2u);
  EXPECT_FALSE(remember.Params[0].Optional);
  EXPECT_TRUE(remember.Params[1].Optional);
  EXPECT_THAT(remember.Desc, StartsWith("记住一条以后每轮都该照做"));
}

// The names cover local tools and back-office methods in one table. Unknown and empty names count
// as no write, and so does remember, though it changes the memory.
TEST(IsWrite, LocalWritesAndBackOfficeMethods) {
  struct Row {
    std::string name;
    bool want;
  };
  const std::vector<Row> rows = {
      {"runps", true},       {"mkdir", true},      {"renamefile", true}, {"deletenode", true},
      {"readfile", false},   {"restorefile", false}, {"createpage", true}, {"deletepage", true},
      {"getpage", false},    {"downloaddoc", false}, {"remember", false},  {"nosuch", false},
      {"", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(IsWrite(row.name), row.want);
  }
}

TEST(StepArgs, Parts) {
  std::string long70, cut60;
  // A multi-byte character shows that the cut falls after 60 characters, not after 60 bytes.
  for (int i = 0; i < 70; ++i) long70 += "字";
  for (int i = 0; i < 60; ++i) cut60 += "字";
  cut60 += "…";
  struct Row {
    std::string name;
    std::map<std::string, std::string> args;
    std::string want;
  };
  // Parts come out in a fixed order, whatever the order of the arguments. The old text moves with
  // its place: alone it stands before the id (标题，旧文，n3), but joined with next it goes last
  // (n3，旧文→新文). Each part is cut by itself, so two long ones give two marks, and →y is added after
  // the cut. A credential in one part empties the whole text, including the harmless path, while a
  // phone number only loses its digits.
  const std::vector<Row> rows = {
      {"a folder and a name without a path", {{"parent", ".\\草稿\\"}, {"name", " 活动 "}}, "草稿/活动"},
      {"a path beside them keeps them apart",
       {{"path", "./网页/a.html"}, {"parent", "草稿"}, {"name", "b"}}, "网页/a.html，草稿，b"},
      {"old and next as one last part",
       {{"path", "网页/a.html"}, {"old", "旧文"}, {"next", "新文"}, {"id", "n3"}}, "网页/a.html，n3，旧文→新文"},
      {"old alone in its place", {{"old", "旧文"}, {"id", "n3"}, {"title", "标题"}}, "标题，旧文，n3"},
      {"next alone says nothing", {{"next", "新文"}}, ""},
      {"parts are cut to 60 characters", {{"path", long70}, {"old", long70}, {"next", "y"}}, cut60 + "，" + cut60 + "→y"},
      {"keys outside the list are left out", {{"content", "<p>正文</p>"}, {"slug", "about"}}, "about"},
      {"phone numbers are masked", {{"title", "联系 13812345678"}}, "联系 ***"},
      {"a credential blanks the text", {{"path", "草稿/a.md"}, {"title", "密码是 hunter2"}}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(StepArgs(row.args), row.want);
  }
}

}  // namespace
}  // namespace tevako::kernel::tool::work
