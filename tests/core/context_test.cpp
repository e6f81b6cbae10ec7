#include "core/context.h"

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"

namespace tevako::core {
namespace {

using namespace std::chrono_literals;
using testing::ErrorIs;

TEST(Context, CancelReachesDescendantsNotAncestors) {
  Context parent = Context::background().withCancel();
  Context child = parent.withCancel();
  Context grandchild = child.withTimeout(1h);
  Context detached = child.withoutCancel();

  child.cancel();
  EXPECT_FALSE(parent.done());
  ASSERT_TRUE(grandchild.err().has_value());
  EXPECT_THAT(*grandchild.err(), ErrorIs(kCanceled));
  EXPECT_FALSE(detached.done());

  // A child made from an ended context starts ended, with the same reason.
  EXPECT_THAT(*child.withCancel().err(), ErrorIs(kCanceled));
  Context::background().cancel();
  EXPECT_FALSE(Context::background().done());
}

TEST(Context, DeadlineTellsItselfApartFromCancel) {
  Context ctx = Context::background().withTimeout(20ms);
  EXPECT_FALSE(ctx.sleepFor(10s)) << "the wait ends at the deadline";
  ASSERT_TRUE(ctx.err().has_value());
  EXPECT_THAT(*ctx.err(), ErrorIs(kDeadlineExceeded));
  ctx.cancel();
  EXPECT_THAT(*ctx.err(), ErrorIs(kDeadlineExceeded)) << "the first reason stays";

  // A child never outlives the parent's deadline.
  Context parent = Context::background().withTimeout(50ms);
  Context child = parent.withTimeout(1h);
  EXPECT_EQ(child.deadline(), parent.deadline());
}

TEST(Context, WaitsWakeOnCancelFromAnotherThread) {
  Context ctx = Context::background().withCancel();
  std::atomic<int> called{0};
  auto reg = ctx.onDone([&] { called++; });
  std::thread t([&] { ctx.cancel(); });
  EXPECT_FALSE(ctx.sleepFor(1h));
  ctx.wait();
  t.join();
  EXPECT_EQ(called.load(), 1);
  EXPECT_TRUE(Context::background().sleepFor(1ms));

  // A callback registered after the end runs at once.
  int late = 0;
  auto reg2 = ctx.onDone([&] { late++; });
  EXPECT_EQ(late, 1);
}

TEST(Context, ADestroyedRegistrationsCallbackNeverRuns) {
  {
    // Dropped by an earlier callback of the same end.
    Context ctx = Context::background().withCancel();
    std::optional<Context::Registration> second;
    bool secondRan = false;
    auto first = ctx.onDone([&] { second.reset(); });
    second = ctx.onDone([&] { secondRan = true; });
    ctx.cancel();
    EXPECT_FALSE(secondRan);
  }
  // Dropped on one thread while another cancels: once the destructor has
  // returned, the callback has run or never will.
  std::atomic<int> late{0};
  for (int round = 0; round < 20000; ++round) {
    Context ctx = Context::background().withCancel();
    std::atomic<bool> gone{false};
    std::atomic<bool> go{false};
    auto reg = std::make_unique<Context::Registration>(ctx.onDone([&] {
      if (gone) ++late;
    }));
    std::thread canceller([&] {
      while (!go) {
      }
      ctx.cancel();
    });
    go = true;
    reg.reset();
    gone = true;
    canceller.join();
  }
  EXPECT_EQ(late.load(), 0);
}

}  // namespace
}  // namespace tevako::core
