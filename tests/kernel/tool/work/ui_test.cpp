#include "kernel/tool/work/ui.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"

namespace tevako::kernel::tool::work {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

llm::ToolCall call(std::string name, std::map<std::string, std::string> args) {
  return llm::ToolCall{"c1", std::move(name), std::move(args)};
}

// A shell that records every action it is handed and answers as told: the
// reply for a known name, not handled for "setfont", an error for an index
// that is no number.
class WindowToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.LocalExtra = [this](std::string_view tool, const std::vector<std::string>& values)
        -> core::Result<LocalExtraReply> {
      std::string seen(tool);
      for (const std::string& v : values) seen += "|" + v;
      seen_.push_back(seen);
      if (tool == "setfont") return LocalExtraReply{};
      if (tool == "switchsite" && values[0] != "1") return core::Error("站点序号不是数字");
      return LocalExtraReply{"已办：" + std::string(tool), true};
    };
  }

  Env env_;
  std::vector<std::string> seen_;
};

TEST_F(WindowToolsTest, SpecsAreTheThreeWindowTools) {
  const auto& specs = UISpecs();
  ASSERT_EQ(specs.size(), 3u);
  EXPECT_EQ(specs[0], (llm::ToolSpec{"setlang", "切换本地程序界面语言。用户要中文或英文界面时直接调用，不交给子角色。",
                                     {{"lang", "中文或 en", false, ""}}}));
  EXPECT_EQ(specs[1], (llm::ToolSpec{"settheme", "切换本地程序界面风格。用户要换界面风格时直接调用，不交给子角色。",
                                     {{"theme", "风格名", false, ""}}}));
  EXPECT_EQ(specs[2], (llm::ToolSpec{"switchsite", "切换已保存的管理站点。用户要换已登录的站点时直接调用，不交给子角色。",
                                     {{"index", "序号，从 0 开始", false, ""}}}));
}

TEST_F(WindowToolsTest, ValuesGoToTheShellAndItsAnswerComesBack) {
  auto r = UI(&env_, call("setlang", {{"lang", " en "}, {"other", "dropped"}}));
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(*r, "已办：setlang");
  EXPECT_THAT(UI(&env_, call("settheme", {{"theme", "dark"}})), IsOk());
  // The shell's own refusal is returned unchanged.
  EXPECT_THAT(UI(&env_, call("switchsite", {{"index", "第二个"}})), HasMessage("站点序号不是数字"));
  EXPECT_THAT(seen_, ElementsAre("setlang| en ", "settheme|dark", "switchsite|第二个"));
}

TEST_F(WindowToolsTest, RefusalsComeInOrder) {
  // A name without a row, before the blank check.
  EXPECT_THAT(UI(&env_, call("setfont", {})), HasMessage("没有这项界面功能：setfont"));
  // A blank value never reaches the shell.
  EXPECT_THAT(UI(&env_, call("switchsite", {{"index", "  "}})), HasMessage("参数不足"));
  EXPECT_THAT(UI(&env_, call("setlang", {})), HasMessage("参数不足"));
  EXPECT_THAT(seen_, IsEmpty());

  Env bare;
  EXPECT_THAT(UI(&bare, call("setlang", {{"lang", "中文"}})), HasMessage("窗口未接上这项界面功能"));
  EXPECT_THAT(UI(nullptr, call("setlang", {{"lang", "中文"}})), HasMessage("窗口未接上这项界面功能"));
  EXPECT_THAT(UI(nullptr, call("setlang", {})), HasMessage("参数不足"));
}

TEST_F(WindowToolsTest, ANameTheShellDoesNotHandleIsRefused) {
  // A shell that knows fewer window tools than the table.
  env_.LocalExtra = [](std::string_view, const std::vector<std::string>&) -> core::Result<LocalExtraReply> {
    return LocalExtraReply{"忽略", false};
  };
  EXPECT_THAT(UI(&env_, call("settheme", {{"theme", "amber"}})), HasMessage("没有这项界面功能：settheme"));
}

}  // namespace
}  // namespace tevako::kernel::tool::work
