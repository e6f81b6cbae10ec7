// The page-call contract: the table of every bound method, and registration
// that runs each method where its row says.
#include "app/names.h"

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/bind.h"
#include "core/json.h"
#include "support/matchers.h"
#include "support/run_dir.h"

namespace tevako::app {
namespace {

using tevako::testing::IsOk;

TEST(MethodTableTest, HoldsEveryBoundMethodOnceWithThirtyOnTheWorker) {
  std::set<std::string_view> names;
  int onWorker = 0;
  for (const MethodRow& r : methodTable()) {
    EXPECT_TRUE(names.insert(r.name).second) << r.name;
    EXPECT_FALSE(r.concern.empty()) << r.name;
    if (r.runs == Runs::Worker) ++onWorker;
  }
  EXPECT_EQ(names.size(), 106u);
  EXPECT_EQ(onWorker, 30);
  // A few rows as the contract fixes them.
  EXPECT_EQ(findMethod("SendChat")->runs, Runs::Caller);
  EXPECT_EQ(findMethod("OpenResource")->runs, Runs::Worker);
  EXPECT_EQ(findMethod("TranslateReception")->runs, Runs::Worker);
  EXPECT_EQ(findMethod("CreateQuibSite")->runs, Runs::Caller);
  EXPECT_EQ(findMethod("ListQuibSites")->runs, Runs::Worker);
  EXPECT_EQ(findMethod("NoSuchMethod"), nullptr);
}

class BindTest : public tevako::testing::RunDirTest {};

TEST_F(BindTest, EveryRegisteredMethodIsInTheTableAndRunsWhereItSays) {
  App app;
  app.startup(nullptr);
  deskshell::Bindings b;
  app.bindMethods(b);
  for (const std::string& name : b.names()) {
    SCOPED_TRACE(name);
    EXPECT_NE(findMethod(name), nullptr);
  }
  // Every row of the table is bound: the page finds each method it calls.
  std::vector<std::string> names = b.names();
  std::set<std::string> bound(names.begin(), names.end());
  std::vector<std::string> unbound;
  for (const MethodRow& r : methodTable()) {
    if (!bound.contains(std::string(r.name))) unbound.push_back(std::string(r.name));
  }
  EXPECT_THAT(unbound, ::testing::IsEmpty());
  EXPECT_EQ(bound.size(), 106u);

  // Each row's place, proven with a body that reports where it ran.
  for (const char* name : {"OpenResource", "GetState", "TakeoverReception", "SendChat"}) {
    SCOPED_TRACE(name);
    deskshell::Bindings one;
    bool onWorker = false;
    app.bindMethod(one, name, [&](std::string arg) -> core::Result<std::string> {
      onWorker = app.background().onPoolThread();
      return arg + "!";
    });
    core::Result<std::string> r = one.call(name, core::json::Json::array({"x"}));
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(*r, "\"x!\"");
    EXPECT_EQ(onWorker, findMethod(name)->runs == Runs::Worker);
  }

  // A worker body that throws is answered with an error, not a hang.
  deskshell::Bindings failing;
  app.bindMethod(failing, "OpenResource", []() -> core::Status { throw std::runtime_error("坏了"); });
  ::testing::internal::CaptureStderr();
  core::Result<std::string> r = failing.call("OpenResource", core::json::Json::array());
  ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(r, tevako::testing::ErrorIs(worker::kErrJobFailed));

  // The bound core methods answer the page in JSON.
  core::Result<std::string> state = b.call("SetTheme", core::json::Json::array({"dark"}));
  ASSERT_THAT(state, IsOk());
  EXPECT_THAT(*state, ::testing::HasSubstr(R"("theme":"linear")"));
}

}  // namespace
}  // namespace tevako::app
