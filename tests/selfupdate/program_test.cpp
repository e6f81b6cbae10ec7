/*
 * Checks the functions that deal with the program file: its name, whether a folder can be updated
 * in place, and starting a program detached. The first two tests depend on this test binary being
 * called "selfupdate_test", so renaming it breaks them.
 */
#include "selfupdate/internal/program.h"

#include <unistd.h>

#include <filesystem>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/folder_waits.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tevako::selfupdate::internal {
namespace {

namespace fs = std::filesystem;
using tevako::testing::IsOk;
using tevako::testing::untilFolderSays;

class Program : public tevako::testing::TempDirTest {};

TEST_F(Program, TheRunningProgramIsNamedByItsFile) {
  // The test program itself runs under another name than "tevako".
  EXPECT_EQ(exeBaseName(), "selfupdate_test");
}

TEST_F(Program, AReleaseFolderHoldsTheProgram) {
  EXPECT_FALSE(canApplyIn(tmp_.path()));
  // A folder of the right name is not enough; it has to be a file.
  fs::create_directory(tmp_ / "tevako");
  EXPECT_FALSE(canApplyIn(tmp_.path()));
  fs::remove(tmp_ / "tevako");
  tmp_.write("tevako", "p");
  EXPECT_TRUE(canApplyIn(tmp_.path()));
  fs::remove(tmp_ / "tevako");
  // The running program's own name counts as well as "tevako".
  tmp_.write("selfupdate_test", "p");
  EXPECT_TRUE(canApplyIn(tmp_.path()));
}

TEST_F(Program, StartDetachedRunsTheProgramInItsOwnSession) {
  // Writes its process id, session id (field 6 of its stat line), argument count and working
  // folder. The rename at the end keeps the test from reading a half-written file.
  tmp_.write("app", "#!/bin/sh\necho \"$$ $(cut -d' ' -f6 /proc/$$/stat) $# $(pwd)\" > started.tmp\nmv started.tmp started\n");
  fs::permissions(tmp_ / "app", static_cast<fs::perms>(0755));
  ASSERT_THAT(startDetached(tmp_ / "app", tmp_.path()), IsOk());
  ASSERT_TRUE(untilFolderSays(tmp_.path(), [&] { return tmp_.exists("started"); }));
  std::istringstream in(tmp_.read("started"));
  // args starts at -1, so a failed parse cannot pass for zero arguments.
  long pid = 0, session = 0, args = -1;
  std::string cwd;
  in >> pid >> session >> args >> cwd;
  // A process whose session id equals its own id leads that session.
  EXPECT_EQ(session, pid);
  EXPECT_EQ(args, 0);
  // Both sides are resolved, since the temporary folder may be reached through a link.
  EXPECT_EQ(fs::canonical(cwd), fs::canonical(tmp_.path()));

  EXPECT_FALSE(startDetached(tmp_ / "missing", tmp_.path()).ok());
}

}  // namespace
}  // namespace tevako::selfupdate::internal
