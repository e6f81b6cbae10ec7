/*
 * Checks that privateTempDir makes a folder below TMPDIR that only its owner can enter, inside a
 * parent whose name cannot be foreseen. A path once given for a purpose is kept for the process,
 * so the tests use different purpose names.
 */
#include "core/tempdir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tevako::core {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::HasMessage;
using testing::IsOk;

// lstat reports a symbolic link as itself. The mask also keeps the setuid, setgid and sticky bits,
// so equality with 0700 rules those out.
unsigned modeOf(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// TMPDIR pointed at a test folder for the life of the object.
class TmpDirEnv {
 public:
  explicit TmpDirEnv(const fs::path& p) {
    // Copied before setenv, which may invalidate the pointer from getenv.
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", p.c_str(), 1);
  }
  ~TmpDirEnv() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  // Empty when TMPDIR was unset, which differs from being set to an empty string.
  std::optional<std::string> old_;
};

TEST(PrivateTempDir, PrivateUnguessableAndStableForThePurpose) {
  testing::TempDir tmp;
  // Declared after tmp, so TMPDIR is restored before the folder it names is removed.
  TmpDirEnv env(tmp.path());
  // Someone else got there first with the old predictable name.
  fs::create_directories(tmp / "quarn-test-cache");

  auto a = privateTempDir("quarn-test-cache");
  ASSERT_THAT(a, IsOk());
  EXPECT_THAT(*a, StartsWith((tmp.path() / "tevako-").string()));
  EXPECT_EQ(fs::path(*a).filename(), "quarn-test-cache");
  EXPECT_NE(fs::path(*a).parent_path(), tmp.path());
  EXPECT_EQ(modeOf(*a), 0700u);
  EXPECT_EQ(modeOf(fs::path(*a).parent_path().string()), 0700u);

  // Same path later, even with TMPDIR changed; another purpose gets its own.
  ::setenv("TMPDIR", "/nonexistent-folder", 1);
  auto again = privateTempDir("quarn-test-cache");
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(*again, *a);
  EXPECT_THAT(privateTempDir("quarn-test-other"), HasMessage(HasSubstr("/nonexistent-folder")));
}

TEST(PrivateTempDir, OneFolderWhenManyThreadsAskAtOnce) {
  testing::TempDir tmp;
  TmpDirEnv env(tmp.path());
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] {
      auto r = privateTempDir("quarn-test-race");
      // A failed call leaves its slot empty, which adds a second entry to the set below, or trips
      // the got[0] check if they all fail.
      if (r.ok()) got[i] = *r;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), 1u);
  EXPECT_FALSE(got[0].empty());
  size_t made = 0;
  // Looks at the top level alone, where eight calls must have left a single parent folder.
  for (const auto& e : fs::directory_iterator(tmp.path())) made += e.is_directory();
  EXPECT_EQ(made, 1u);
}

TEST(PrivateTempDir, RefusesPurposesThatAreNotPlainNames) {
  for (const char* bad : {"", ".", "..", "a/b", "../x", "a b"}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT(privateTempDir(bad), HasMessage(HasSubstr("bad purpose")));
  }
}

}  // namespace
}  // namespace tevako::core
