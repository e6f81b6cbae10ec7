/*
 * Pins down the errors a turn can end with: their user-facing texts, and their identity once they
 * have been wrapped on the way up. One test wraps each kind twice and matches it against all the
 * others; the other shows that four of the names are the guard's own objects under a second name.
 */
#include "kernel/run/errors.h"

#include <string>

#include <gtest/gtest.h>

#include "core/error.h"
#include "kernel/guard/errors.h"

namespace tevako::kernel::run {
namespace {

TEST(RunErrors, EachSentinelKeepsItsTextAndIdentityThroughTwoWraps) {
  struct Row {
    const char* name;
    // Held by reference, because a kind's identity is its address. The loop below relies on it to
    // skip the row's own kind.
    const core::ErrorKind& kind;
    const char* text;
  } rows[] = {
      {"busy", ErrBusy, "上一轮对话正在执行中，请稍候或点击停止后再发送"},
      {"need login", ErrNeedLogin, "需要登录"},
      {"model call limit", ErrModelCallLimit, "这一次大任务请求大模型已到上限，已停下来，请协助"},
      {"subtask stuck", ErrSubtaskStuck, "这个子任务已经两次没完成，已停止请求大模型，请选择接下来怎么做"},
      {"delete cancelled", ErrDeleteCancelled, "已取消删除"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_STREQ(row.kind.text, row.text);
    // Each wrap puts its prefix in front, so the last one added comes first: "本轮: 执行工具: " and then
    // the kind's text.
    core::Error err = core::Error(row.kind).wrap("执行工具: ").wrap("本轮: ");
    EXPECT_TRUE(err.is(row.kind));
    EXPECT_EQ(err.message(), std::string("本轮: 执行工具: ") + row.text);
    for (const Row& other : rows) {
      if (&other.kind != &row.kind) {
        EXPECT_FALSE(err.is(other.kind)) << other.name;
      }
    }
  }
}

TEST(RunErrors, TheBorrowedSentinelsAreTheGuardsOwnValues) {
  // The shell tests an error raised deep in the guard or a tool with the
  // kernel's name: only the same value makes that work.
  EXPECT_EQ(&ErrNeedLogin, &guard::ErrNeedLogin);
  EXPECT_EQ(&ErrModelCallLimit, &guard::ErrCallLimit);
  EXPECT_EQ(&ErrSubtaskStuck, &guard::ErrSubTaskStop);
  EXPECT_EQ(&ErrDeleteCancelled, &guard::ErrDeleteCancelled);
  EXPECT_TRUE(core::Error(guard::ErrCallLimit).wrap("a: ").wrap("b: ").is(ErrModelCallLimit));
}

}  // namespace
}  // namespace tevako::kernel::run
