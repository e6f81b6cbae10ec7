/*
 * Checks how the center's settings are loaded: which of two center.json files is read, which
 * defaults fill the gaps and how values are tidied. The fixture gives each test a working folder
 * and a run folder under tmp_. To do so it changes the current folder and an environment variable
 * of the whole process, so these tests must not run side by side in threads.
 */
#include "center/config.h"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"
#include "support/run_dir.h"

namespace tevako::center {
namespace {

using testing::IsOk;

// Runs in a working folder of its own (tmp_/work) with the run folder at
// tmp_/run.
class CenterTest : public testing::TempDirTest {
 protected:
  CenterTest() {
    std::filesystem::create_directories(tmp_ / "work");
    std::filesystem::create_directories(tmp_ / "run");
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(tmp_ / "work");
  }
  // Runs before the base class's destructor, so the process has left the folder under tmp_ by
  // then.
  ~CenterTest() override { std::filesystem::current_path(old_); }
  testing::ScopedEnv runDir_{"TEVAKO_DIR", (tmp_ / "run").c_str()};
  std::filesystem::path old_;
};

TEST_F(CenterTest, NoFileGivesTheDefaults) {
  auto c = Load();
  ASSERT_THAT(c, IsOk());
  EXPECT_EQ(c->ClientID, "cms-quib");
  EXPECT_EQ(c->Scopes, "openid profile email phone");
  EXPECT_EQ(c->RedirectURI, "http://127.0.0.1:8765/callback");
  // The built-in address and issuer may be empty, so the expected values are worked out from them.
  EXPECT_EQ(c->CenterBaseURL, defaultCenterBaseURL());
  EXPECT_EQ(c->OfficialModel, "");
  EXPECT_EQ(c->HasCenter(), !defaultCenterBaseURL().empty());
  EXPECT_EQ(c->Ready(), !defaultCenterBaseURL().empty() && !defaultIssuer().empty());
  EXPECT_FALSE(tmp_.exists("run/center.json"));  // never written
}

TEST_F(CenterTest, TheWorkingFolderComesFirstEvenWhenDamaged) {
  tmp_.write("run/center.json", R"({"center_base_url":"https://run.example"})");
  auto fromRun = Load();
  ASSERT_THAT(fromRun, IsOk());
  EXPECT_EQ(fromRun->CenterBaseURL, "https://run.example");

  tmp_.write("work/center.json", R"({"center_base_url":"https://work.example"})");
  EXPECT_EQ(Load()->CenterBaseURL, "https://work.example");

  // A damaged file is an error and does not fall back to the good one in the run folder.
  tmp_.write("work/center.json", "not json");
  EXPECT_FALSE(Load().ok());
}

TEST_F(CenterTest, ValuesAreTrimmedAndFilled) {
  // Outer blanks go, and then the trailing slashes behind them. A client_id of three blanks counts
  // as missing and takes the default.
  tmp_.write("work/center.json",
             R"({"center_base_url":"  https://c.example///  ","issuer":" https://id.example/ ",
                 "client_id":"   ","official_model":"  qwen-max "})");
  auto c = Load();
  ASSERT_THAT(c, IsOk());
  EXPECT_EQ(c->CenterBaseURL, "https://c.example");
  EXPECT_EQ(c->Issuer, "https://id.example");
  EXPECT_EQ(c->ClientID, "cms-quib");
  EXPECT_EQ(c->OfficialModel, "qwen-max");
  EXPECT_TRUE(c->HasCenter());
  EXPECT_TRUE(c->Ready());
  // Ready() falls back on the built-in issuer when the config's own is empty.
  Config noIssuer{"https://c.example", "", "x"};
  EXPECT_EQ(noIssuer.Ready(), !defaultIssuer().empty());
}

TEST_F(CenterTest, PathIsInTheRunFolder) {
  auto p = Path();
  ASSERT_THAT(p, IsOk());
  EXPECT_EQ(std::filesystem::path(*p), tmp_ / "run" / "center.json");
}

}  // namespace
}  // namespace tevako::center
