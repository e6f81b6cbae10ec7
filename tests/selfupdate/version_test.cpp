/*
 * Checks version strings on their own first, then the reading of a VERSION file at a given path,
 * and last the lookup that takes no path and finds the file in the run folder. The file tests
 * write into their fixture's temporary folder, and the failure cases compare error messages, which
 * quote the refused content or the path looked at.
 */
#include "selfupdate/version.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"
#include "support/run_dir.h"
#include "support/temp_dir.h"

namespace tevako::selfupdate {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::HasMessage;
using testing::IsOk;

TEST(Version, ValidVersionIsADateAPointAndATime) {
  // White space around the text is tolerated, but the rest must be eight digits, a point and six
  // digits: "20261218.10150" has five after the point and "20261218.1015000" seven, so both fail.
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"20261218.101500", true},
      {" 20261218.101500\n", true},
      {"\t20261218.101500\r\n", true},
      {"20261218", false},
      {"2026.12.18", false},
      {"", false},
      {"20261218.10150", false},
      {"20261218.1015000", false},
      {"202612180.101500", false},
      {"20261218-101500", false},
      {"20261218.1015x0", false},
      {"2026121８.101500", false},  // a full-width digit
      {"v20261218.101500", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidVersion(c.text), c.valid) << c.text;
}

class VersionFile : public testing::TempDirTest {};

TEST_F(VersionFile, ReadsTheTrimmedVersion) {
  tmp_.write("VERSION", "20261218.101500\n");
  auto v = ReadFile(tmp_ / "VERSION");
  ASSERT_THAT(v, IsOk());
  EXPECT_EQ(*v, "20261218.101500");
}

TEST_F(VersionFile, RefusesWhatIsNotAVersion) {
  struct Case {
    const char* content;
    const char* message;
  } cases[] = {
      {"2026.12.18\n", "VERSION 内容不是合法版本号（须 YYYYMMDD.HHMMSS）: \"2026.12.18\""},
      {"", "VERSION 内容不是合法版本号（须 YYYYMMDD.HHMMSS）: \"\""},
      {"  \n", "VERSION 内容不是合法版本号（须 YYYYMMDD.HHMMSS）: \"\""},
      {"20261218.101500\nextra", "VERSION 内容不是合法版本号（须 YYYYMMDD.HHMMSS）: \"20261218.101500\\nextra\""},
  };
  // A line break inside the content survives the trimming, so the last case is refused whole and
  // its message shows the break escaped.
  for (const Case& c : cases) {
    tmp_.write("VERSION", c.content);
    EXPECT_THAT(ReadFile(tmp_ / "VERSION"), HasMessage(c.message)) << c.content;
  }
}

TEST_F(VersionFile, AMissingFileNamesThePathLookedAt) {
  const std::string path = tmp_ / "VERSION";
  EXPECT_THAT(ReadFile(path),
              HasMessage("本机缺少 VERSION 文件（已查 " + path + "），请使用发行包运行后再检查更新"));
  // Any other read failure is passed on as it is.
  std::filesystem::create_directory(path);
  // The path now exists but is a directory, so the error must not claim a missing file.
  EXPECT_THAT(ReadFile(path), HasMessage(Not(HasSubstr("本机缺少"))));
}

class LocalVersion : public testing::RunDirTest {};

TEST_F(LocalVersion, ReadsVersionOfTheRunFolder) {
  EXPECT_THAT(ReadLocal(), HasMessage(HasSubstr((tmp_ / "VERSION").string())));
  tmp_.write("VERSION", " 20270101.000000 ");
  auto v = ReadLocal();
  ASSERT_THAT(v, IsOk());
  EXPECT_EQ(*v, "20270101.000000");
}

}  // namespace
}  // namespace tevako::selfupdate
