/*
 * Runs whole updates against the fake release service. An update asks the service what it offers,
 * downloads the package, compares hash and size, unpacks it, compares versions, swaps the files
 * and starts the new program. The tests change one part of the offered data or of the run folder
 * and then look at the error, the reported version and the files. An error before the swap must
 * leave the old program in place and report no version, while a failed start afterwards still
 * reports the new one.
 */
#include "selfupdate/update.h"

#include <filesystem>
#include <functional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/encoding.h"
#include "support/folder_waits.h"
#include "support/matchers.h"
#include "release_fixture.h"

namespace tevako::selfupdate {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;
using tevako::testing::untilFolderSays;
using testing::kNew;
using testing::kOld;
using testing::markerProgram;
using testing::modeOf;
using testing::ZipEntry;

const core::Context bg = core::Context::background();

class Update : public testing::ReleaseTest {
 protected:
  // Passes the executable name explicitly. Apply would take the name of the running test binary,
  // and the "tevako" file of the fixture would then stay as it is.
  core::Status apply(std::string_view requested, std::string& installed, const std::string& exe = "tevako") {
    return internal::applyAs(bg, client(), requested, exe, installed);
  }
  // Nothing installed changed, and no backup was made.
  void expectUntouched() {
    EXPECT_EQ(tmp_.read("tevako"), "old program");
    EXPECT_EQ(tmp_.read("VERSION"), std::string(kOld) + "\n");
    // installedNames() leaves out "backup" and "cache". The backup is therefore checked
    // separately, and a download left in the cache is allowed.
    EXPECT_THAT(installedNames(), ElementsAre("VERSION", "tevako"));
    EXPECT_FALSE(tmp_.exists("backup"));
  }
};

TEST_F(Update, CheckFillsTheResultFromTheService) {
  CheckResult r;
  ASSERT_THAT(Check(bg, client(), r), IsOk());
  // The file ends in a newline, which must not become part of the version.
  EXPECT_EQ(r.currentVersion, kOld);
  EXPECT_TRUE(r.hasUpdate);
  EXPECT_EQ(r.latestVersion, kNew);
  EXPECT_EQ(r.filename, "tevako.zip");
  EXPECT_EQ(r.packageHash, checkHash_);
  EXPECT_EQ(r.sizeBytes, static_cast<int64_t>(package_.size()));
  // The installed version travels in the query.
  EXPECT_EQ(srv_.requests().at(0).target, "/api/v1/quib-release/check?current_version=20260101.000000");
  // Each field has a value of its own, so two swapped fields would show. The comparison also fixes
  // the order of the keys.
  EXPECT_EQ(core::json::write(CheckResult{"a", true, "b", "c", "d", 7}.toJson()),
            R"({"currentVersion":"a","hasUpdate":true,"latestVersion":"b","filename":"c","packageHash":"d","sizeBytes":7})");

  // A failed check keeps the installed version only.
  srv_.on("GET", "/api/v1/quib-release/check", [](const auto&, auto& res) {
    res.status = 500;
    res.set_content(R"({"msg":"服务暂停"})", "application/json");
  });
  // The service's own "msg" becomes the error text.
  EXPECT_THAT(Check(bg, client(), r), HasMessage("服务暂停"));
  EXPECT_EQ(r.currentVersion, kOld);
  // r still held the first answer, so the empty value proves that Check clears it before asking.
  EXPECT_EQ(r.latestVersion, "");

  fs::remove(tmp_ / "VERSION");
  EXPECT_THAT(Check(bg, client(), r), HasMessage(HasSubstr("本机缺少 VERSION 文件")));
  // Without a VERSION file not even the installed version is kept from the call before.
  EXPECT_EQ(r.currentVersion, "");
}

TEST_F(Update, InstallsThePackageAndStartsTheNewProgram) {
  std::string installed;
  // The blanks around the version are trimmed before it is compared or put into a path.
  ASSERT_THAT(apply(std::string(" ") + kNew + " ", installed), IsOk());
  EXPECT_EQ(installed, kNew);
  EXPECT_EQ(tmp_.read("tevako"), markerProgram("new"));
  EXPECT_EQ(modeOf(tmp_ / "tevako"), 0755u);
  EXPECT_EQ(tmp_.read("VERSION"), std::string(kNew) + "\n");
  EXPECT_EQ(tmp_.read("icon.png"), "new icon");
  EXPECT_EQ(tmp_.read("backup/20260101.000000/tevako"), "old program");
  EXPECT_EQ(tmp_.read("backup/20260101.000000/VERSION"), std::string(kOld) + "\n");
  // The package holds an entry "../../outside", which must not appear beside the run folder.
  EXPECT_FALSE(core::present(tmp_.path().parent_path() / "outside"));
  // The downloaded package stays in the cache after a successful install.
  EXPECT_TRUE(tmp_.exists("cache/update/package.zip"));

  // The new program runs on its own, so without this wait the listing below might or might not
  // contain "started".
  ASSERT_TRUE(untilFolderSays(tmp_.path(), [&] { return tmp_.exists("started"); }));
  // Only payload files are installed, and no ".new" file stays behind (the
  // new program has written its mark by now).
  EXPECT_THAT(installedNames(), ElementsAre("VERSION", "icon.png", "started", "tevako"));
  // The mark reads tag, argument count and working folder: the program was started without
  // arguments in the run folder.
  EXPECT_EQ(tmp_.read("started"), "new 0 " + fs::canonical(tmp_.path()).string() + "\n");
  auto reqs = srv_.requests();
  // One check and one download, in that order.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].path, "/api/v1/quib-release/packages/20270101.000000");
}

TEST_F(Update, WithoutARequestedVersionTheLatestPackageIsInstalled) {
  std::string installed;
  ASSERT_THAT(apply("", installed), IsOk());
  EXPECT_EQ(installed, kNew);
  // Index 0 is the release check, which is made even when no version was requested.
  EXPECT_EQ(srv_.requests().at(1).path, "/api/v1/quib-release/latest");
  EXPECT_TRUE(untilFolderSays(tmp_.path(), [&] { return tmp_.exists("started"); }));
}

TEST_F(Update, TheRunningProgramsNameIsKept) {
  // This test program is not called "tevako": the package's "tevako" is
  // installed under its name, and "tevako" itself is left alone.
  std::string installed;
  // Calls the public Apply and not the helper, because only Apply finds out the program's name by
  // itself.
  ASSERT_THAT(Apply(bg, client(), kNew, installed), IsOk());
  EXPECT_EQ(tmp_.read("selfupdate_test"), markerProgram("new"));
  EXPECT_EQ(modeOf(tmp_ / "selfupdate_test"), 0755u);
  EXPECT_EQ(tmp_.read("tevako"), "old program");
  EXPECT_TRUE(untilFolderSays(tmp_.path(), [&] { return tmp_.exists("started"); }));
}

TEST_F(Update, RefusalsLeaveTheInstalledProgramAlone) {
  // A copy, since the cases change checkHash_. SetUp() packs the same entries again for each row,
  // so the messages built from this hash and from package_.size() hold only while writeZip gives
  // the same bytes for the same entries.
  const std::string good = checkHash_;
  // 64 characters, the length of a SHA-256 in hex, so that the comparison fails on the value and
  // not on the length.
  const std::string other(64, 'a');
  struct Case {
    const char* name;
    // Runs after SetUp() and changes the one thing the row is about.
    std::function<void()> arrange;
    std::string requested;
    std::string message;  // exact, or the beginning when it ends with "…"
  } cases[] = {
      {"bad version", [] {}, "2027", "目标版本号非法: 2027"},
      {"no header", [&] { set(&headerHash_, ""); }, kNew, "下载响应缺少 X-Package-SHA256"},
      {"header differs", [&] { set(&headerHash_, other); }, kNew,
       "安装包校验失败：本地 " + good + " 与响应头 " + other + " 不一致"},
      {"check differs", [&] { set(&checkHash_, other); }, kNew,
       "安装包校验失败：本地 " + good + " 与更新检查 " + other + " 不一致"},
      {"check has no hash", [&] { set(&checkHash_, ""); }, kNew, "更新检查未给出该安装包的校验信息，已取消"},
      {"check names another version", [&] { set(&latest_, "20280101.000000"); }, kNew,
       "更新检查未给出该安装包的校验信息，已取消"},
      {"larger than checked",
       [&] {
         std::lock_guard<std::mutex> l(mu_);
         // The size from the check also limits the download: the transfer is given up once it
         // passes 10 bytes.
         checkSize_ = 10;
       },
       kNew, "下载安装包失败: 安装包超过 10 字节"},
      {"smaller than checked",
       [&] {
         std::lock_guard<std::mutex> l(mu_);
         // One byte more than the package has, so the limit is not reached and the comparison of
         // sizes has to catch it.
         checkSize_ += 1;
       },
       kNew, "安装包大小 " + std::to_string(package_.size()) + " 与更新检查 " + std::to_string(package_.size() + 1) + " 不一致"},
      {"not a zip",
       [&] {
         std::lock_guard<std::mutex> l(mu_);
         package_ = "not a zip";
         // Hash, header and size (9 bytes) are all made to fit the new content, so the refusal can
         // only come from unpacking.
         checkHash_ = core::sha256Hex(package_);
         headerHash_ = checkHash_;
         checkSize_ = 9;
       },
       kNew, "安装包不是有效 zip"},
      {"same version", [&] { setPackage({{"tevako", "p"}, {"VERSION", kOld}}); set(&latest_, kOld); }, kOld,
       "安装包版本 20260101.000000 不高于本机 20260101.000000，已取消"},
      {"older version", [&] { setPackage({{"tevako", "p"}, {"VERSION", "20250101.000000"}}); set(&latest_, "20250101.000000"); }, "",
       "安装包版本 20250101.000000 不高于本机 20260101.000000，已取消"},
      {"other version than requested", [&] { setPackage({{"tevako", "p"}, {"VERSION", "20280101.000000"}}); }, kNew,
       "安装包版本 20280101.000000 与请求 20270101.000000 不一致"},
      {"bad package version", [&] { setPackage({{"tevako", "p"}, {"VERSION", "2027.01.01"}}); }, kNew,
       "安装包内 VERSION 内容不是合法版本号（须 YYYYMMDD.HHMMSS）: \"2027.01.01\""},
      {"only the other platform", [&] { setPackage({{"tevako.exe", "p"}, {"VERSION", kNew}}); }, kNew,
       "安装包缺少本平台可执行文件 tevako"},
      {"no payload", [&] { setPackage({{"readme", "p"}}); }, kNew,
       "解压后未找到 VERSION 与可执行文件（tevako / tevako.exe）"},
      {"refused download",
       [&] {
         // SetUp() only adds routes and does not remove this one. As the last row it cannot affect
         // another case.
         srv_.on("GET", "/api/v1/quib-release/packages/.*", [](const auto&, auto& res) {
           res.status = 404;
           res.set_content("没有这个版本", "text/plain");
         });
       },
       kNew, "下载安装包失败: 没有这个版本"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Called again by hand to put back the files, the package and the service's answers that the
    // row before may have changed.
    SetUp();
    c.arrange();
    // Not empty, so that the check below shows the value being cleared on failure.
    std::string installed = "stale";
    core::Status st = apply(c.requested, installed);
    // An unexpected success shows up as "OK" in the comparison, next to the message that was
    // wanted.
    EXPECT_EQ(st.ok() ? "OK" : st.error().message(), c.message);
    EXPECT_EQ(installed, "");
    expectUntouched();
  }
}

TEST_F(Update, RefusesOutsideAReleaseFolderOrOverPlainHTTP) {
  std::string installed;
  // Without a program file the folder no longer counts as a release folder, although VERSION is
  // still there.
  fs::remove(tmp_ / "tevako");
  EXPECT_THAT(apply(kNew, installed), HasMessage("当前不是发行包运行目录，无法就地升级（请使用解压后的发行包）"));
  tmp_.write("tevako", "old program");

  quib::Client plain = quib::New("http://updates.example.com:1/");
  // The message gives the address without its trailing slash.
  EXPECT_THAT(internal::applyAs(bg, plain, kNew, "tevako", installed),
              HasMessage("中心地址须使用 https（本机地址除外），无法下载安装包: http://updates.example.com:1"));
  // Neither refusal got as far as asking the service.
  EXPECT_TRUE(srv_.requests().empty());

  fs::remove(tmp_ / "VERSION");
  EXPECT_THAT(apply(kNew, installed), HasMessage(StartsWith("本机缺少 VERSION 文件")));
}

// The literal is split after "\x7f" because a hex escape would otherwise take in the "E" that
// follows as another digit.
TEST_F(Update, AFailedRestartStillReportsTheInstalledVersion) {
  // A program file the system cannot run: the install succeeds, the start fails.
  setPackage({{"tevako", "\x7f" "ELF but not really", 0100755}, {"VERSION", kNew}});
  std::string installed;
  EXPECT_THAT(apply(kNew, installed), HasMessage(StartsWith("新版本已装好，但自动重启失败（请手动再开一次）: ")));
  // The version is filled in although the status is an error, so a caller can tell this case from
  // an install that did not happen.
  EXPECT_EQ(installed, kNew);
  // The new files stay; a failed start does not bring the old ones back.
  EXPECT_EQ(tmp_.read("VERSION"), kNew);
}

}  // namespace
}  // namespace tevako::selfupdate
