/*
 * Checks the steps that turn a downloaded zip into files to install: unpacking it below a
 * destination, finding the folder with the payload, copying single files and hashing. The tests
 * build small trees or archives in the temporary folder and compare what lands on disk, including
 * modes and, for unpacking, the complete listing. Hostile entry names are expected to be skipped
 * or cleaned without failing the whole archive, whereas an unreadable archive or a link in the way
 * is an error.
 */
#include "selfupdate/internal/package.h"

#include <sys/stat.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "support/matchers.h"
#include "support/temp_dir.h"
#include "zip_fixture.h"

namespace tevako::selfupdate::internal {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using tevako::testing::ErrorIs;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;
using testing::writeZip;

// Uses lstat, so a symbolic link reports its own mode and not that of its target. A missing path
// gives 0.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class Package : public tevako::testing::TempDirTest {};

TEST_F(Package, UnzipKeepsEveryEntryInsideTheDestination) {
  // The optional third value is a Unix mode with its file type: 04xxxx is a folder, 010xxxx a
  // regular file, 012xxxx a link. Entries that climb out, "." and "..", and the link leave nothing
  // behind. "/abs/x.txt" loses its leading slash, and "a/./b/../c.txt" becomes "a/c.txt".
  writeZip(tmp_ / "p.zip", {
                               {"../evil.txt", "x"},
                               {"a/../../evil2.txt", "x"},
                               {".", "x"},
                               {"..", "x"},
                               {"/abs/x.txt", "absolute"},
                               {"dir/", "", 040755},
                               {"dir/f.txt", "secret-ish", 0100600},
                               {"bin/run", "#!/bin/sh\n", 0104777},  // set-uid and world-writable
                               {"link", "/etc/passwd", 0120777},
                               {"a/./b/../c.txt", "c"},
                           });
  // Two levels deep and not created beforehand. A followed "../evil.txt" would land in "out",
  // still within the temporary folder, where the checks can find it.
  const fs::path dest = tmp_ / "out" / "extract";
  ASSERT_THAT(unzipSafe(tmp_ / "p.zip", dest), IsOk());

  EXPECT_FALSE(tmp_.exists("evil.txt"));
  EXPECT_FALSE(tmp_.exists("out/evil.txt"));
  EXPECT_FALSE(tmp_.exists("out/evil2.txt"));
  EXPECT_EQ(tmp_.read("out/extract/abs/x.txt"), "absolute");
  EXPECT_EQ(tmp_.read("out/extract/dir/f.txt"), "secret-ish");
  EXPECT_EQ(tmp_.read("out/extract/a/c.txt"), "c");
  EXPECT_EQ(modeOf(dest / "dir"), 0755u);
  // Stored permissions are not copied: 0600 becomes 0644, and the set-uid 04777 of "bin/run"
  // becomes 0755.
  EXPECT_EQ(modeOf(dest / "dir/f.txt"), 0644u);
  EXPECT_EQ(modeOf(dest / "bin/run"), 0755u);
  EXPECT_FALSE(core::present(dest / "link"));
  // Nothing but what was listed above was written.
  std::vector<std::string> seen;
  // Starts at "out" and not at "extract", so a file written beside the destination shows up too.
  // The walk has no fixed order, hence the sort.
  for (const auto& e : fs::recursive_directory_iterator(tmp_ / "out")) seen.push_back(e.path().lexically_relative(tmp_ / "out"));
  std::sort(seen.begin(), seen.end());
  EXPECT_THAT(seen, ::testing::ElementsAre("extract", "extract/a", "extract/a/c.txt", "extract/abs", "extract/abs/x.txt",
                                           "extract/bin", "extract/bin/run", "extract/dir", "extract/dir/f.txt"));
}

TEST_F(Package, UnzipRefusesWhatIsNotAZip) {
  tmp_.write("p.zip", "PK but not really a zip file at all");
  // The text begins with "PK" like a real archive, so a look at the first two bytes would not be
  // enough. A missing file gets the same message.
  EXPECT_THAT(unzipSafe(tmp_ / "p.zip", tmp_ / "x"), HasMessage("安装包不是有效 zip"));
  EXPECT_THAT(unzipSafe(tmp_ / "missing.zip", tmp_ / "x"), HasMessage("安装包不是有效 zip"));
}

TEST_F(Package, UnzipDoesNotWriteThroughALinkAlreadyThere) {
  tmp_.write("victim", "keep");
  fs::create_directories(tmp_ / "extract");
  // Opening "f" for writing in the usual way would follow this link and overwrite "victim".
  fs::create_symlink(tmp_ / "victim", tmp_ / "extract" / "f");
  writeZip(tmp_ / "p.zip", {{"f", "overwritten"}});
  EXPECT_FALSE(unzipSafe(tmp_ / "p.zip", tmp_ / "extract").ok());
  EXPECT_EQ(tmp_.read("victim"), "keep");
}

TEST_F(Package, PackageRootIsTheFolderOrItsFirstSubfolderWithThePayload) {
  tmp_.write("flat/VERSION", "v");
  tmp_.write("flat/tevako", "p");
  auto flat = findPackageRoot(tmp_ / "flat");
  ASSERT_THAT(flat, IsOk());
  EXPECT_EQ(*flat, (tmp_ / "flat").string());

  // "a" lacks the program, "b" and "c" both have it: "b" comes first.
  tmp_.write("nested/a/VERSION", "v");
  tmp_.write("nested/c/VERSION", "v");
  tmp_.write("nested/c/tevako", "p");
  tmp_.write("nested/b/VERSION", "v");
  tmp_.write("nested/b/tevako.exe", "p");
  tmp_.write("nested/VERSION", "v");
  // The top folder has a VERSION but no program, so the subfolders are tried in name order. "c"
  // was created before "b", which rules out creation order, and "tevako.exe" counts as a program
  // as well.
  auto nested = findPackageRoot(tmp_ / "nested");
  ASSERT_THAT(nested, IsOk());
  EXPECT_EQ(*nested, (tmp_ / "nested/b").string());

  // The complete payload lies two levels down, deeper than the search goes, and the top folder has
  // a program but no VERSION.
  tmp_.write("none/deep/x/VERSION", "v");
  tmp_.write("none/deep/x/tevako", "p");
  tmp_.write("none/tevako", "p");
  EXPECT_THAT(findPackageRoot(tmp_ / "none"),
              HasMessage("解压后未找到 VERSION 与可执行文件（tevako / tevako.exe）"));
}

TEST_F(Package, CopyFileKeepsTheSourceMode) {
  tmp_.write("src/run", "program");
  // 0750 differs from the 0755 given to new folders, so the check below can tell a carried mode
  // from a default one.
  fs::permissions(tmp_ / "src/run", static_cast<fs::perms>(0750));
  ASSERT_THAT(copyFile(tmp_ / "src/run", tmp_ / "deep/er/run"), IsOk());
  EXPECT_EQ(tmp_.read("deep/er/run"), "program");
  EXPECT_EQ(modeOf(tmp_ / "deep/er/run"), 0750u);
  EXPECT_EQ(modeOf(tmp_ / "deep/er"), 0755u);
  // A shorter source truncates what was there.
  tmp_.write("src/run", "p");
  ASSERT_THAT(copyFile(tmp_ / "src/run", tmp_ / "deep/er/run"), IsOk());
  EXPECT_EQ(tmp_.read("deep/er/run"), "p");
  EXPECT_THAT(copyFile(tmp_ / "src/none", tmp_ / "x"), ErrorIs(core::kFileNotFound));
}

TEST_F(Package, FileSHA256IsLowerCaseHex) {
  tmp_.write("abc", "abc");
  tmp_.write("empty", "");
  // The comparison is exact, so upper-case digits would fail; the second value is the digest of
  // zero bytes.
  EXPECT_EQ(*fileSHA256(tmp_ / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(*fileSHA256(tmp_ / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_THAT(fileSHA256(tmp_ / "none"), ErrorIs(core::kFileNotFound));
}

}  // namespace
}  // namespace tevako::selfupdate::internal
