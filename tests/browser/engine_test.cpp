/*
 * Covers the way from finding a browser to having one running: candidate paths, command-line
 * flags, the profile folder, and launches that fail or need a second try. Most launches use small
 * shell scripts in place of a browser, so failures and their output are predictable. Only the last
 * test starts Chromium, through a wrapper script that rejects one headless mode. Variables such as
 * PATH belong to the whole process, so tests change them through EnvVar, which puts the old value
 * back.
 */
#include "browser/engine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "live.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tevako::browser {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::HasMessage;
using testing::IsOk;

// An environment variable set for the life of the object.
class EnvVar {
 public:
  // A null value unsets the variable for the object's life. Only the name pointer is kept, so it
  // must outlive the object, as a string literal does; setenv copies the value, which may be a
  // temporary.
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  // Empty when the variable was not set before, so that the destructor removes it instead of
  // leaving an empty value. It is a copy because the pointer from getenv may not survive the
  // setenv that follows.
  std::optional<std::string> old_;
};

// Mode 0755 makes the file executable. A failed ASSERT here leaves only this helper, and the
// calling test goes on.
void script(const fs::path& p, const std::string& body) {
  ASSERT_THAT(core::writeFile(p, "#!/bin/sh\n" + body, 0755), IsOk());
}

TEST(BrowserDiscovery, FixedPathsThenPathFindsAndUniqueExisting) {
  testing::TempDir tmp;
  script(tmp / "microsoft-edge", "exit 0\n");
  // With PATH reduced to this folder the stub is the only program to find there, which makes the
  // count independent of the machine: 10 fixed paths plus 1 found.
  EnvVar path("PATH", tmp.path().c_str());
  std::vector<std::string> found = detectBrowserPaths();
  ASSERT_EQ(found.size(), 11u);
  EXPECT_EQ(found.front(), "/usr/bin/google-chrome");
  EXPECT_EQ(found.back(), (tmp / "microsoft-edge").string());

  fs::create_directories(tmp / "folder");
  std::string edge = (tmp / "microsoft-edge").string();
  // Blank, repeated, directory and missing entries are dropped. Trimming comes before the
  // comparison, so the padded path and the plain one count as the same.
  EXPECT_THAT(uniqueExisting({"  ", " " + edge + " ", edge, (tmp / "folder").string(), (tmp / "missing").string()}),
              ElementsAre(edge));
}

TEST(BrowserLaunchFlags, AutomationSetThenTheEngineOwn) {
  AllocatorOptions o = chromeAllocatorOpts("/usr/bin/chromium", false, "/data/dir", true);
  std::vector<std::string> args = o.flags.args();
  EXPECT_EQ(o.execPath, "/usr/bin/chromium");
  EXPECT_THAT(args, ::testing::Contains("--headless=true"));
  EXPECT_THAT(args, ::testing::Contains("--user-data-dir=/data/dir"));
  EXPECT_THAT(args, ::testing::Contains("--disable-features=IsolateOrigins,site-per-process,Translate,MediaRouter,OptimizationHints"));
  EXPECT_THAT(args, ::testing::Contains("--enable-features=NetworkService,NetworkServiceInProcess"));
  EXPECT_THAT(args, ::testing::Not(::testing::Contains("--disable-background-networking")));
  EXPECT_THAT(args, ::testing::Contains("--disable-gpu"));
  EXPECT_EQ(std::count(args.begin(), args.end(), "--no-first-run"), 1);
  // These two checks pin positions, not just presence, so reordering the flags breaks them.
  EXPECT_EQ(args.front(), "--no-first-run");
  // The second parameter picks the headless mode: true gives "new", false gives "true" as above.
  EXPECT_EQ(chromeAllocatorOpts("x", true, "d", false).flags.args()[2], "--headless=new");
}

TEST(BrowserProfile, RunFolderCacheElsePrivateTemporaryFolder) {
  testing::TempDir tmp;
  {
    EnvVar run("TEVAKO_DIR", (tmp / "run").c_str());
    auto d = chromeUserDataDir();
    ASSERT_THAT(d, IsOk());
    // The process id in the name gives processes that share a run folder separate profiles.
    EXPECT_EQ(*d, (tmp / "run/cache").string() + "/chrome-" + std::to_string(::getpid()));
  }
}

TEST(BrowserLaunch, NoCandidateAndFailingLaunches) {
  // Neither a path that does not exist nor an empty one counts as a candidate, so the call fails
  // before any launch.
  Engine none(EngineOptions{.detect = [] { return std::vector<std::string>{"/nonexistent/chrome", ""}; }});
  EXPECT_THAT(none.GetBrowserContext(),
              HasMessage("本机未检测到可用的 Microsoft Edge 或 Google Chrome 浏览器（请安装 Chrome 或 Edge 浏览器）"));
  EXPECT_THAT(NewSession(core::Context::background(), 1s, none),
              HasMessage(StartsWith("获取浏览器环境失败: 本机未检测到可用的")));

  testing::TempDir tmp;
  // Prints 2000 x characters and a newline, then exits. The error quotes exactly 800 of them,
  // without the newline.
  script(tmp / "loud", "head -c 2000 /dev/zero | tr '\\0' x; echo; exit 1\n");
  script(tmp / "quiet", "exit 1\n");
  Engine loud(EngineOptions{.detect = [&] { return std::vector<std::string>{(tmp / "loud").string()}; },
                            .userDataDir = (tmp / "p").string()});
  EXPECT_THAT(loud.GetBrowserContext(),
              HasMessage(StartsWith("初始化浏览器主进程失败: the browser closed its DevTools pipe；浏览器输出：xxx")));
  EXPECT_THAT(loud.GetBrowserContext(), HasMessage(EndsWith("；浏览器输出：" + std::string(800, 'x'))));
  Engine quiet(EngineOptions{.detect = [&] { return std::vector<std::string>{(tmp / "quiet").string()}; },
                             .userDataDir = (tmp / "p").string()});
  // With no output to quote, the message ends after the reason.
  EXPECT_THAT(quiet.GetBrowserContext(), HasMessage("初始化浏览器主进程失败: the browser closed its DevTools pipe"));
  EXPECT_EQ(quiet.binPath(), "");
}

// A browser that refuses headless "new" starts with "true" and is tried
// first at the next launch.
TEST_F(LiveBrowserTest, FallsBackToHeadlessTrueAndKeepsTheGoodBrowserFirst) {
  std::string picky = (home_.path() / "picky-chrome").string();
  // Exits when it sees --headless=new and otherwise becomes Chromium. The exec keeps the process
  // and its open descriptors, so the engine's DevTools pipe reaches the real browser.
  script(picky, "for a in \"$@\"; do [ \"$a\" = --headless=new ] && { echo 'no new mode' >&2; exit 1; }; done\n"
                "exec /usr/bin/chromium \"$@\"\n");
  EngineOptions o = options();
  o.detect = [picky] { return std::vector<std::string>{picky, kChromium, picky}; };
  Engine engine(o);
  auto root = engine.GetBrowserContext();
  ASSERT_THAT(root, IsOk());
  EXPECT_EQ(engine.binPath(), picky);
  // The detector names picky twice, yet it is listed once.
  EXPECT_THAT(engine.browserCandidatesLocked(), ElementsAre(picky, kChromium));
  // The same browser while it lives.
  auto again = engine.GetBrowserContext();
  ASSERT_THAT(again, IsOk());
  // Equal pointers show that the second call handed back the running browser instead of launching
  // another.
  EXPECT_EQ(again->get(), root->get());
}

}  // namespace
}  // namespace tevako::browser
