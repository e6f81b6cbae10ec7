#include "app/sim.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tevako::app {
namespace {

TEST(SimTextTest, FindsTheCommandLineChatText) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> text;
  } rows[] = {
      {"text trimmed", {"-sim", "  你好 \n"}, "你好"},
      {"arguments before ignored", {"--x", "y", "-sim", "改首页"}, "改首页"},
      {"blank text opens the window", {"-sim", "   "}, std::nullopt},
      {"a trailing -sim is passed over", {"a", "-sim"}, std::nullopt},
      {"a prefix is no option", {"-simx", "hi"}, std::nullopt},
      {"the first -sim with an argument decides", {"-sim", "", "-sim", "later"}, std::nullopt},
      {"the first text wins", {"-sim", "one", "-sim", "two"}, "one"},
      {"no arguments", {}, std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(simText(r.args), r.text);
  }
}

}  // namespace
}  // namespace tevako::app
