#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <cerrno>
#include <filesystem>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tevako::core {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ErrorIs;
using testing::HasMessage;
using testing::IsOk;

// Sets a umask for one test, so explicit modes can be seen to win over it.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t m) : old_(::umask(m)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

unsigned modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class FilesTest : public testing::TempDirTest {};

TEST_F(FilesTest, AtomicWriteSetsExactModeAndReplacesContent) {
  ScopedUmask umask(077);
  struct Row {
    const char* name;
    unsigned mode;
  } rows[] = {{"file", kModeFile}, {"secret", kModeSecret}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::path p = tmp_ / row.name;
    ASSERT_THAT(writeFileAtomic(p, "first", row.mode), IsOk());
    ASSERT_THAT(writeFileAtomic(p, std::string("sec\0ond", 7), row.mode), IsOk());
    EXPECT_EQ(tmp_.read(row.name), std::string("sec\0ond", 7));
    EXPECT_EQ(modeOf(p), row.mode);
  }
  // No temporary file is left beside the targets.
  EXPECT_THAT(names(tmp_.path()), ElementsAre("file", "secret"));
}

TEST_F(FilesTest, PlainWriteTruncatesAndSetsExactMode) {
  ScopedUmask umask(077);
  fs::path p = tmp_ / "archive.raw";
  ASSERT_THAT(writeFile(p, "a longer first content"), IsOk());
  ASSERT_THAT(writeFile(p, "short"), IsOk());
  EXPECT_EQ(tmp_.read("archive.raw"), "short");
  EXPECT_EQ(modeOf(p), kModeFile);
  EXPECT_THAT(writeFile(tmp_ / "missing" / "x", "x"), ErrorIs(kFileNotFound));
}

TEST_F(FilesTest, StatErrorTellsMissingFromOtherFailures) {
  Error missing = statError("网页/a.html", std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_THAT(missing, ErrorIs(kFileNotFound));
  EXPECT_THAT(missing, HasMessage(HasSubstr("looking at 网页/a.html: ")));
  EXPECT_EQ(statError("x", std::make_error_code(std::errc::permission_denied)).kind(), nullptr);
  // errno values and error codes word and classify alike.
  EXPECT_THAT(osError("copying to /a", ENOENT), ErrorIs(kFileNotFound));
  EXPECT_THAT(osError("copying to /a", ENOSPC),
              HasMessage("copying to /a: No space left on device"));
  EXPECT_EQ(osError("copying to /a", ENOSPC).kind(), nullptr);
  EXPECT_THAT(osError("removing /a", std::make_error_code(std::errc::no_such_file_or_directory)),
              ErrorIs(kFileNotFound));
}

TEST_F(FilesTest, AtomicWriteChangesTheModeOfAnExistingFile) {
  fs::path p = tmp_ / "token";
  ASSERT_THAT(writeFileAtomic(p, "plain", kModeFile), IsOk());
  ASSERT_THAT(writeFileAtomic(p, "sealed", kModeSecret), IsOk());
  EXPECT_EQ(modeOf(p), kModeSecret);
}

TEST_F(FilesTest, FailedAtomicWriteLeavesTargetAndFolderAsTheyWere) {
  // The target is a folder: rename() over it fails even for root.
  tmp_.write("target/keep.txt", "old");
  Status st = writeFileAtomic(tmp_ / "target", "new");
  EXPECT_THAT(st, HasMessage(HasSubstr((tmp_ / "target").string())));
  EXPECT_EQ(tmp_.read("target/keep.txt"), "old");
  EXPECT_THAT(names(tmp_.path()), ElementsAre("target"));

  // A missing folder is an error too, and creates nothing.
  EXPECT_THAT(writeFileAtomic(tmp_ / "missing/f", "x"), ErrorIs(kFileNotFound));
  EXPECT_FALSE(tmp_.exists("missing"));
}

TEST_F(FilesTest, ReadFile) {
  std::string big(300000, 'x');
  big[123456] = '\0';
  tmp_.write("big", big);
  EXPECT_EQ(*readFile(tmp_ / "big"), big);
  tmp_.write("empty", "");
  EXPECT_EQ(*readFile(tmp_ / "empty"), "");

  auto missing = readFile(tmp_ / "nope");
  EXPECT_THAT(missing, ErrorIs(kFileNotFound));
  EXPECT_THAT(missing, HasMessage(HasSubstr((tmp_ / "nope").string())));
  // A folder is not a file (and not "missing" either).
  EXPECT_THAT(readFile(tmp_.path()), HasMessage(HasSubstr("Is a directory")));
}

// A named pipe under a file's name fails at once: waiting for a writer would
// hang whatever reads it (a page, a meta file met by a folder walk).
TEST_F(FilesTest, ReadFileNeverWaitsOnANamedPipe) {
  const auto fifo = tmp_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  auto read = std::async(std::launch::async, [&] { return readFile(fifo); });
  if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "readFile waited on the pipe";
    // Let the blocked reader go, so that the test can end.
    int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) ::close(w);
  }
  EXPECT_THAT(read.get(), HasMessage(HasSubstr("not a regular file")));
}

TEST_F(FilesTest, MakeDirsCreatesParentsWithExactMode) {
  ScopedUmask umask(077);
  ASSERT_THAT(makeDirs(tmp_ / "a/b/c/"), IsOk());
  EXPECT_EQ(modeOf(tmp_ / "a"), kModeDir);
  EXPECT_EQ(modeOf(tmp_ / "a/b/c"), kModeDir);
  // Existing folders are fine and keep their mode.
  fs::permissions(tmp_ / "a", fs::perms(0700));
  EXPECT_THAT(makeDirs(tmp_ / "a/b"), IsOk());
  EXPECT_EQ(modeOf(tmp_ / "a"), 0700u);
}

TEST_F(FilesTest, MakeDirsRefusesAFileOnTheWay) {
  tmp_.write("a/file", "x");
  EXPECT_THAT(makeDirs(tmp_ / "a/file/sub"), HasMessage(HasSubstr("is not a folder")));
  EXPECT_THAT(makeDirs(tmp_ / "a/file"), HasMessage(HasSubstr("is not a folder")));
}

TEST_F(FilesTest, OpenCloexec) {
  auto fd = openCloexec(tmp_ / "new", O_WRONLY | O_CREAT | O_EXCL, kModeSecret);
  ASSERT_THAT(fd, IsOk());
  EXPECT_TRUE(::fcntl(*fd, F_GETFD) & FD_CLOEXEC);
  ::close(*fd);
  EXPECT_THAT(openCloexec(tmp_ / "absent", O_RDONLY), ErrorIs(kFileNotFound));
}

}  // namespace
}  // namespace tevako::core
