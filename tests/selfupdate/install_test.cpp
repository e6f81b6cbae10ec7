/*
 * Checks installStaged, which puts staged files into the run folder, keeps the replaced ones under
 * backup/<old version> and undoes its work when a step fails. The fixture lays out an old
 * installation and a staging folder, and each test disturbs one of them before calling install().
 * The failure tests then compare both file contents and the listing of the run folder, because a
 * leftover ".new" copy shows only in the listing.
 */
#include "selfupdate/internal/install.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tevako::selfupdate::internal {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// Gives 0 when the file cannot be read by stat, so a missing file fails a mode comparison. The
// set-id and sticky bits stay in the result, so a stray one fails it too.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class Install : public tevako::testing::TempDirTest {
 protected:
  void SetUp() override {
    tmp_.write("run/tevako", "old program");
    tmp_.write("run/VERSION", "20260101.000000");
    // Has no staged counterpart, so it must survive every install untouched.
    tmp_.write("run/session.json", "{}");
    tmp_.write("staging/tevako", "new program");
    tmp_.write("staging/VERSION", "20270101.000000");
    // Has no installed counterpart, so there is nothing of it to back up.
    tmp_.write("staging/icon.png", "new icon");
    // A folder in staging is not installed: "sub" is missing from the expected listings.
    fs::create_directories(tmp_ / "staging/sub");
  }
  // The version passed here is the installed one and names the backup folder; exe names the file
  // that must end up with mode 0755.
  core::Status install(const std::string& exe = "tevako") {
    return installStaged(tmp_ / "run", tmp_ / "staging", "20260101.000000", exe);
  }
  std::vector<std::string> runFolder() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp_ / "run")) names.push_back(e.path().filename());
    // directory_iterator gives no fixed order. Sorting by bytes puts the upper-case "VERSION"
    // first.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(Install, ReplacesTheFilesAndKeepsTheOldOnesInTheBackup) {
  // A backup left from an earlier attempt at the same version is replaced.
  tmp_.write("run/backup/20260101.000000/stale", "x");
  ASSERT_THAT(install(), IsOk());
  EXPECT_EQ(tmp_.read("run/tevako"), "new program");
  EXPECT_EQ(tmp_.read("run/VERSION"), "20270101.000000");
  EXPECT_EQ(tmp_.read("run/icon.png"), "new icon");
  EXPECT_EQ(modeOf(tmp_ / "run/tevako"), 0755u);
  EXPECT_EQ(tmp_.read("run/backup/20260101.000000/tevako"), "old program");
  EXPECT_EQ(tmp_.read("run/backup/20260101.000000/VERSION"), "20260101.000000");
  EXPECT_FALSE(tmp_.exists("run/backup/20260101.000000/icon.png"));
  EXPECT_FALSE(tmp_.exists("run/backup/20260101.000000/stale"));
  EXPECT_THAT(runFolder(), ElementsAre("VERSION", "backup", "icon.png", "session.json", "tevako"));
}

TEST_F(Install, AFailedMoveRestoresTheOldFiles) {
  // A folder where "icon.png" belongs cannot be replaced by a file. Names go
  // in order ("VERSION", "icon.png", "tevako"), so VERSION was already
  // swapped when that fails.
  tmp_.write("run/icon.png/keep", "k");
  // Only the beginning is compared, as the reason that follows comes from the failed step.
  EXPECT_THAT(install(), HasMessage(StartsWith("替换 icon.png 失败: ")));
  EXPECT_EQ(tmp_.read("run/VERSION"), "20260101.000000");
  EXPECT_EQ(tmp_.read("run/tevako"), "old program");
  EXPECT_EQ(tmp_.read("run/icon.png/keep"), "k");
  // "icon.png" here is still the obstructing folder. The outer "backup" folder may stay, while the
  // one for this version must be gone.
  EXPECT_THAT(runFolder(), ElementsAre("VERSION", "backup", "icon.png", "session.json", "tevako"));
  EXPECT_FALSE(tmp_.exists("run/backup/20260101.000000"));
}

TEST_F(Install, AFailedCopyTouchesNothingInstalled) {
  // A folder stands where the icon's ".new" copy goes, so that copy fails
  // after the one of "VERSION" was made.
  tmp_.write("run/icon.png.new/x", "x");
  EXPECT_FALSE(install().ok());
  // Neither "VERSION.new" nor "backup" is listed: the copy already made is removed, and the copies
  // come before any backup folder.
  EXPECT_THAT(runFolder(), ElementsAre("VERSION", "icon.png.new", "session.json", "tevako"));
  EXPECT_EQ(tmp_.read("run/VERSION"), "20260101.000000");
  EXPECT_EQ(tmp_.read("run/tevako"), "old program");
}

TEST_F(Install, ABackupFolderThatCannotBeMadeStopsBeforeAnyMove) {
  tmp_.write("run/backup", "a file where the folder belongs");
  EXPECT_THAT(install(), HasMessage(StartsWith("创建旧版备份目录失败: ")));
  // The ".new" copies made before this failure are cleared away as well, and "icon.png" has not
  // arrived.
  EXPECT_THAT(runFolder(), ElementsAre("VERSION", "backup", "session.json", "tevako"));
  EXPECT_EQ(tmp_.read("run/tevako"), "old program");
}

TEST_F(Install, TheExecutableNameGetsItsMode) {
  tmp_.write("staging/other", "x");
  // Mode 0600 in staging shows that 0755 comes from the name passed to install() and not from the
  // staged file.
  fs::permissions(tmp_ / "staging/other", static_cast<fs::perms>(0600));
  ASSERT_THAT(install("other"), IsOk());
  EXPECT_EQ(modeOf(tmp_ / "run/other"), 0755u);
}

}  // namespace
}  // namespace tevako::selfupdate::internal
