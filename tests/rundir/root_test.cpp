/*
 * Checks how the run folder is chosen, created and extended with cache paths. The choice is tested
 * by handing chooseRoot a RootInputs with the environment value, program path, working folder and
 * file reader, so the process environment plays no part there. The two predicates on folder names
 * and on CMakeLists.txt content have their own tables. The last test goes through Root, Ensure and
 * Cache, which follow TEVAKO_DIR of the process, so EnvGuard must be in place before the first of
 * those calls.
 */
#include <cstdlib>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "rundir/internal/root_rules.h"
#include "rundir/rundir.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tevako::rundir {
namespace {

using internal::chooseRoot;
using internal::RootInputs;
using ::testing::AllOf;
using ::testing::HasSubstr;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// Turns a failed read into nullopt whatever the cause, so chooseRoot sees an unreadable file just
// like a missing one.
std::optional<std::string> readReal(const std::string& path) {
  auto r = core::readFile(path);
  if (!r.ok()) return std::nullopt;
  return *r;
}

// Sets TEVAKO_DIR for one test and restores the old value afterwards.
class EnvGuard {
 public:
  explicit EnvGuard(const char* value) {
    // Copied before the variable changes, because setenv and unsetenv may invalidate the pointer
    // getenv returned.
    if (const char* old = std::getenv("TEVAKO_DIR")) old_ = old;
    if (value) {
      setenv("TEVAKO_DIR", value, 1);
    } else {
      unsetenv("TEVAKO_DIR");
    }
  }
  ~EnvGuard() {
    if (old_) {
      setenv("TEVAKO_DIR", old_->c_str(), 1);
    } else {
      unsetenv("TEVAKO_DIR");
    }
  }

 private:
  // nullopt means the variable was not set, which differs from set but empty; the destructor
  // unsets it only in the first case.
  std::optional<std::string> old_;
};

// A value is trimmed and cleaned as text: in "/srv//a/./b/../run" the double slash and "." go and
// "b/.." cancels out, leaving "/srv/a/run". "run/" becomes "run" and is not joined to the working
// folder. A blank value counts as unset, and then the program's folder is taken.
TEST(RundirRoot, EnvironmentWinsAndIsCleaned) {
  struct Row {
    const char* name;
    std::optional<std::string> env;
    std::string want;
  } rows[] = {
      {"blanks and trailing slash", std::string("  /srv/tevako/run/ \t"), "/srv/tevako/run"},
      {"dots cleaned", std::string("/srv//a/./b/../run"), "/srv/a/run"},
      {"relative kept relative", std::string("run/"), "run"},
      {"blanks only ignored", std::string(" \t "), "/opt/tevako"},
      {"unset", std::nullopt, "/opt/tevako"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RootInputs in{row.env, std::string("/opt/tevako/tevako"), "/", readReal};
    auto got = chooseRoot(in);
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(*got, row.want);
  }
}

// A folder counts as throw-away when a component of its path begins with "cmakefiles" in any
// letter case. "/x/CMakeFiles123" matches, "/x/myCMakeFiles/y" does not, and a plain "build"
// folder is no reason either.
TEST(RundirRoot, TellsThrowAwayBuildFolders) {
  struct Row {
    const char* name;
    const char* dir;
    bool temp;
  } rows[] = {
      {"installed", "/opt/tevako", false},
      {"build tree", "/home/a/tevako/build/release", false},
      {"prefix with digits", "/x/CMakeFiles123", true},
      {"below the prefix", "/x/CMakeFiles/CMakeScratch/TryCompile-ab12", true},
      {"any letter case", "/x/CMAKEFILES/y", true},
      {"prefix inside a name", "/x/myCMakeFiles/y", false},
      {"relative base name", "cmakefilesx", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(internal::isTempBuildDir(row.dir), row.temp);
  }
}

// The marker is a project command whose whole name is tevako, so "tevakox" fails. Comments, blank
// lines and cmake_minimum_required may precede it, but add_subdirectory may not. "pro" is shorter
// than the keyword and must simply give false.
TEST(RundirRoot, ReadsTheProjectMarker) {
  struct Row {
    const char* name;
    const char* content;
    bool marker;
  } rows[] = {
      {"ours", "cmake_minimum_required(VERSION 3.25)\nproject(tevako LANGUAGES C CXX)\n", true},
      {"comment and blank first", "# top\n\n  project(tevako)\n", true},
      {"space before paren", "PROJECT (tevako)\n", true},
      {"other project", "cmake_minimum_required(VERSION 3.25)\nproject(tevakox)\n", false},
      {"another command first", "add_subdirectory(core)\nproject(tevako)\n", false},
      {"short line", "pro\n", false},
      {"empty", "", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(internal::isRepoMarker(row.content), row.marker);
  }
}

class RundirFallbackTest : public tevako::testing::TempDirTest {};

TEST_F(RundirFallbackTest, ClimbsToTheRepositoryFromAThrowAwayBuild) {
  tmp_.write("repo/CMakeLists.txt", "cmake_minimum_required(VERSION 3.25)\nproject(tevako)\n");
  // A nested project of another name is passed over on the way up.
  tmp_.write("repo/third/CMakeLists.txt", "project(vendored)\n");
  std::filesystem::create_directories(tmp_ / "repo/third/src");
  // The program file is not created; the "CMakeFiles" in its path is what rules its folder out.
  RootInputs in{std::nullopt, (tmp_ / "repo/build/CMakeFiles/CMakeScratch/t/prog").string(),
                (tmp_ / "repo/third/src").string(), readReal};
  auto got = chooseRoot(in);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(*got, (tmp_ / "repo/.rundir").string());

  in.exe = std::nullopt;  // unknown program path: the same fallback
  // With no program path, only the working folder can lead to the repository: "src" has no
  // CMakeLists.txt, "third" names another project, and "repo" matches.
  EXPECT_EQ(chooseRoot(in).valueOr(""), (tmp_ / "repo/.rundir").string());
}

TEST_F(RundirFallbackTest, FailsWithoutARepository) {
  tmp_.write("elsewhere/CMakeLists.txt", "project(other)\n");
  RootInputs in{std::nullopt, std::nullopt, (tmp_ / "elsewhere").string(), readReal};
  // The message has to tell the user what was looked for and which variable gets round it; the
  // wording between these parts is free.
  EXPECT_THAT(chooseRoot(in), HasMessage(AllOf(HasSubstr("开发模式"), HasSubstr("CMakeLists.txt"),
                                                HasSubstr("tevako"), HasSubstr("TEVAKO_DIR"))));
}

TEST_F(RundirFallbackTest, EnsureCreatesAndCacheJoins) {
  // The blanks and the slash around the path show that Root cleans the real variable too. setenv
  // copies the text, so the temporary string may go after this statement.
  EnvGuard env((" " + (tmp_ / "run").string() + "/ ").c_str());
  auto root = Root();
  ASSERT_THAT(root, IsOk());
  EXPECT_EQ(*root, (tmp_ / "run").string());
  EXPECT_FALSE(tmp_.exists("run"));  // Root never creates

  ASSERT_THAT(Ensure(), IsOk());
  EXPECT_TRUE(std::filesystem::is_directory(tmp_ / "run"));
  // The mask drops the set-id and sticky bits, since a new folder may inherit set-group-id from
  // its parent.
  EXPECT_EQ((std::filesystem::status(tmp_ / "run").permissions() & std::filesystem::perms::all),
            static_cast<std::filesystem::perms>(0755));

  EXPECT_EQ(Cache({"browser", "shots/"}).valueOr(""), (tmp_ / "run/cache/browser/shots").string());
  EXPECT_EQ(Cache().valueOr(""), (tmp_ / "run/cache").string());
}

}  // namespace
}  // namespace tevako::rundir
