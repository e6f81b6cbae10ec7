/*
 * Checks how a work list is kept and read back. keepWork puts an encoded copy into the session's
 * PendingWork and, when there is a work id, also writes a file with a revision number; liveWork
 * reads the list back and CurrentWork picks its open item. The session's own id takes precedence
 * over the id passed in.
 */
#include "kernel/tool/work.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/work/workspace.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tevako::kernel::tool {
namespace {

using tevako::testing::HasMessage;
using tevako::testing::IsOk;

work::WorkItem item(std::string id, std::string status = "") {
  work::WorkItem it;
  it.ID = std::move(id);
  it.Who = "local";
  it.What = "改 网页/" + it.ID + ".html";
  it.Status = std::move(status);
  return it;
}

class WorkTest : public tevako::testing::TempDirTest {
 protected:
  WorkTest() {
    env_.Dir = tmp_.path().string();
    env_.State = &state_;
  }
  dialogue::State state_;
  Env env_;
};

TEST_F(WorkTest, KeepThenReadTheLiveList) {
  ASSERT_THAT(keepWork(&env_, {item("t1", "done"), item("t2")}, 0, "w-1"), IsOk());
  // The given id serves while the session has none; the file is written.
  auto stored = work::ReadScoped(env_.Dir, "w-1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Version, 1);
  EXPECT_EQ(stored->Items.size(), 2u);
  EXPECT_NE(state_.PendingWork.find("w-1"), std::string::npos);

  state_.WorkID = "w-1";
  work::WorkList live = liveWork(&env_);
  EXPECT_EQ(live.WorkID, "w-1");
  EXPECT_EQ(live.Items.size(), 2u);
  // t1 is done, so the first item still open is t2.
  EXPECT_EQ(CurrentWork(&env_).ID, "t2");

  // The session's id wins over the given one.
  ASSERT_THAT(keepWork(&env_, {item("t1", "done"), item("t2", "done")}, 0, "w-other"), IsOk());
  EXPECT_FALSE(work::ReadScoped(env_.Dir, "w-other"));
  EXPECT_EQ(work::ReadScoped(env_.Dir, "w-1")->Version, 2);
  // With every item done, an empty item comes back.
  EXPECT_EQ(CurrentWork(&env_).ID, "");
}

TEST_F(WorkTest, StaleVersionIsRefusedButPendingWorkIsSet) {
  state_.WorkID = "w-1";
  // A version above zero is stored as given, so the file starts at revision 5.
  ASSERT_THAT(keepWork(&env_, {item("t1")}, 5, ""), IsOk());
  core::Status s = keepWork(&env_, {item("t9")}, 3, "");
  EXPECT_THAT(s, HasMessage("清单已被更新（rev 5），拒绝用旧版本 3 覆盖"));
  EXPECT_NE(state_.PendingWork.find("t9"), std::string::npos);
  // The refusal protects only the file; the state already holds t9.
  EXPECT_EQ(work::ReadScoped(env_.Dir, "w-1")->Items[0].ID, "t1");
}

TEST_F(WorkTest, WithoutAnIdOnlyTheStateKeepsTheList) {
  ASSERT_THAT(keepWork(&env_, {item("t1")}, 0, ""), IsOk());
  EXPECT_NE(state_.PendingWork.find("t1"), std::string::npos);
  // Without an id there is no file to read, so the list comes from PendingWork.
  EXPECT_EQ(liveWork(&env_).Items.size(), 1u);
  EXPECT_EQ(CurrentWork(&env_).ID, "t1");
}

TEST(Work, AbsentEnvOrState) {
  EXPECT_TRUE(liveWork(nullptr).Items.empty());
  EXPECT_EQ(CurrentWork(nullptr).ID, "");
  Env noState;
  // A missing state is no error for keepWork.
  EXPECT_THAT(keepWork(&noState, {item("t1")}, 0, "w-1"), IsOk());
  EXPECT_TRUE(liveWork(&noState).Items.empty());
}

}  // namespace
}  // namespace tevako::kernel::tool
