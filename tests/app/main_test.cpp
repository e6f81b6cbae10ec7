// The program itself, started as the operator starts it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/context.h"
#include "core/process.h"
#include "support/temp_dir.h"

namespace tevako::app {
namespace {

using ::testing::HasSubstr;

// Without a display the window cannot open: the program says why and ends
// with a failure status, so that whatever started it can tell.
TEST(ProgramTest, AWindowThatCannotOpenEndsWithAFailure) {
  tevako::testing::TempDir dir;
  core::ProcessOptions opts;
  opts.argv = {TEVAKO_PROGRAM};
  opts.envMode = core::EnvMode::kReplace;
  opts.env = {{"HOME", dir.path().string()},
              {"TEVAKO_DIR", dir.path().string()},
              {"PATH", "/usr/bin:/bin"},
              {"ASAN_OPTIONS", "detect_leaks=0"}};
  opts.timeout = std::chrono::seconds(60);
  auto r = core::runProcess(core::Context::background(), opts);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->exitCode, 1);
  EXPECT_THAT(r->err, HasSubstr("启动失败: 无法打开图形显示"));
  EXPECT_EQ(r->out, "");
}

}  // namespace
}  // namespace tevako::app
