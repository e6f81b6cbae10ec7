// The PowerShell runner: the screening, the limits, and real runs of a
// stand-in "pwsh" (a bash script that checks the prologue and runs the rest
// of the file with bash) under the real bubblewrap.
#include "kernel/tool/capability/runps.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/tempdir.h"
#include "support/fake_server.h"
#include "support/matchers.h"
#include "support/run_dir.h"
#include "support/temp_dir.h"

namespace tevako::kernel::tool::capability {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// Block comments become one space so that the words around them do not merge. Line comments end at
// the line break, which is kept, and the result ends in a newline even if the input did not.
TEST(RunPSScreen, CommentsAreStripped) {
  // A # inside single or double quotes is text, so '#x' and "#" survive while the comments after
  // them go.
  EXPECT_EQ(stripPSComments("a # c\n'#x' # y\n\"#\" z"), "a \n'#x' \n\"#\" z\n");
  EXPECT_EQ(stripPSComments("a<#x#>b<#y#>c"), "a b c\n");
  // A block comment that is never closed swallows the rest of the script.
  EXPECT_EQ(stripPSComments("keep<# open to the end\nmore"), "keep\n");
  // The apostrophe in it's opens a quote that shields the # up to the end of that line. Quote
  // state starts afresh on the next line, where the comment is stripped.
  EXPECT_EQ(stripPSComments("it's # not \"closed\"\nnext # c"), "it's # not \"closed\"\nnext \n");
}

// An empty want means the script passes. Comments are stripped before the checks, so a command
// inside a comment is ignored and a script made of comments counts as empty. Quoted text is still
// screened: 'Remove-Item' is refused, and a quoted # does not hide the command that follows it.
TEST(RunPSScreen, RefusalsAndPasses) {
  struct Row {
    const char* script;
    const char* want;
  } rows[] = {
      {"<# only a block #>", "脚本是空的"},
      {"# a\n   # b\n", "脚本是空的"},
      {"<# Remove-Item x #>\nWrite-Output 1", ""},
      {"Write-Output 1 # Remove-Item x", ""},
      {"Write-Output 'Remove-Item'", "禁止 Remove-Item；删站点文件用 deletefile"},
      {"Write-Output '#'; Remove-Item x", "禁止 Remove-Item；删站点文件用 deletefile"},
      {"Iex $a", "禁止 Invoke-Expression / iex"},
      {"IEX $a", "禁止 Invoke-Expression / iex"},
      {"Get-Content C:\\data\\a.txt", "禁止绝对盘符路径，只用站点内相对路径"},
      {"Get-Content \\\\server\\share\\a.txt", "禁止 UNC 路径"},
      {"$s = 'a\\\\b'", "禁止 UNC 路径"},
      {"Invoke-WebRequest https://x", "禁止联网下载或调 HTTP"},
      {"Start-Process notepad", "禁止 Start-Process"},
      {"& python x.py", "禁止调用其它运行时"},
      {"Get-ChildItem HKLM:\\Software", "禁止注册表路径"},
      {"Get-Content a.json | ConvertFrom-Json | ConvertTo-Csv > a.csv", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.script);
    EXPECT_EQ(denyPSScript(r.script), r.want);
  }
}

// getenv gives null when PATH is unset, and a std::string must not be built from null.
std::string searchPath() {
  const char* p = std::getenv("PATH");
  return p ? p : "";
}

// The test's "bin" folder comes first on the search path.
class RunPSTest : public tevako::testing::TempDirTest {
 protected:
  RunPSTest() {
    fs::create_directories(tmp_ / "site");
    fs::create_directories(tmp_ / "bin");
    env_.Dir = (tmp_ / "site").string();
  }

  // The stand-in PowerShell: the runner's command line and prologue are
  // checked (a fault exits with a code of 90 and up), then the script part
  // runs as bash in the sandbox's own /tmp.
  void installPwsh() {
    tmp_.write("bin/pwsh", R"SH(#!/bin/bash
want="-NoProfile -NonInteractive -NoLogo -ExecutionPolicy Bypass -File"
[ "$1 $2 $3 $4 $5 $6" = "$want" ] || { echo "bad arguments: $*" >&2; exit 90; }
f="$7"
[ "$(head -c 3 "$f" | od -An -tx1 | tr -d ' \n')" = "efbbbf" ] || { echo "no byte-order mark" >&2; exit 91; }
[ "$(sed -n 1p "$f" | tail -c +4)" = "\$ErrorActionPreference = 'Stop'" ] || { echo "bad line 1" >&2; exit 92; }
[ "$(sed -n 2p "$f")" = "Set-Location -LiteralPath @'" ] || { echo "bad line 2" >&2; exit 93; }
[ "$(sed -n 3p "$f")" = "$(pwd)" ] || { echo "site is not the working folder" >&2; exit 94; }
[ "$(sed -n 4p "$f")" = "'@" ] || { echo "bad line 4" >&2; exit 95; }
tail -n +5 "$f" > /tmp/script.sh
exec bash /tmp/script.sh
)SH");
    // The search path lookup needs an executable file.
    fs::permissions(tmp_ / "bin/pwsh", fs::perms::owner_all);
  }

  core::Result<std::string> run(std::string_view script) { return runPS(&env_, script); }

  Env env_;
  // tmp_ belongs to the base class, so it already exists when this value is built. The old path
  // stays behind bin so that bash, bwrap and the small tools are still found.
  tevako::testing::ScopedEnv path_{"PATH", ((tmp_ / "bin").string() + ":" + searchPath()).c_str()};
};

// installPwsh is not called, so these refusals all come without a script being run.
TEST_F(RunPSTest, RefusalsComeInOrder) {
  EXPECT_THAT(runPS(nullptr, "Write-Output 1"), HasMessage("没有站点目录"));
  Env blank;
  blank.Dir = "  ";
  EXPECT_THAT(runPS(&blank, "Write-Output 1"), HasMessage("没有站点目录"));
  // runPS adds its advice after the text that denyPSScript returned.
  EXPECT_THAT(run("Remove-Item a.txt"),
              HasMessage("禁止 Remove-Item；删站点文件用 deletefile。改用不在禁令里的命令，文件只用相对路径；删文件用 deletefile"));
  EXPECT_THAT(run("  <# nothing #>  "), HasMessage("脚本是空的。改用不在禁令里的命令，文件只用相对路径；删文件用 deletefile"));

  // Characters are counted, not bytes; no pwsh is found past the limit check.
  tevako::testing::ScopedEnv onlyBin("PATH", (tmp_ / "bin").c_str());
  // The bin folder is empty here and is the whole search path, so a script that gets past the
  // limit check ends at the missing PowerShell.
  std::string atLimit;
  for (int i = 0; i < 80000; ++i) atLimit += "这";
  // With its two spaces the text has 80002 characters, so trimming must come before counting. In
  // bytes it would be 240000, far over the limit.
  EXPECT_THAT(run(" " + atLimit + " "), HasMessage("本机没有 PowerShell"));
  EXPECT_THAT(run(atLimit + "a"), HasMessage("脚本超过 80000 字（当前 80001）。转换逻辑写短，数据用相对路径读站点文件"));

  // A site folder whose path would end the prologue's quoted here-string.
  Env evil;
  // onlyBin is still in force, so the folder is refused before PowerShell is looked for.
  evil.Dir = (tmp_ / "site\n'@\nWrite-Output pwned").string();
  EXPECT_THAT(runPS(&evil, "Write-Output 1"), HasMessage(HasSubstr("站点目录无效：")));
}

TEST_F(RunPSTest, ScriptsRunInTheSiteFolder) {
  installPwsh();
  auto out = run("\n  echo hi > made.txt\n  echo '  done  '\n");
  ASSERT_THAT(out, IsOk());
  // The output is trimmed at both ends, blanks inside the last line included.
  EXPECT_EQ(*out, "done");
  EXPECT_EQ(tmp_.read("site/made.txt"), "hi\n");

  const std::string none = "脚本已结束，没有标准输出。若已写入站点文件，用路径向用户说明，不要再把全文读进模型。";
  EXPECT_EQ(run("true").valueOr(""), none);
  // Output made only of blanks is reported like no output at all.
  EXPECT_EQ(run("printf '  \\n\\t '").valueOr(""), none);

  auto big = run("head -c 1100000 /dev/zero | tr '\\0' a");
  ASSERT_THAT(big, IsOk());
  // 1100000 bytes are cut to 1048576, which is 1024 × 1024, and the notice is added after the cut.
  EXPECT_EQ(*big, std::string(1048576, 'a') + "\n…（输出过长已截断）");

  // Every script file was removed, and their folder is private.
  auto dir = core::privateTempDir("quarn-runps");
  ASSERT_THAT(dir, IsOk());
  EXPECT_TRUE(fs::is_empty(*dir));
  struct stat st {};
  ASSERT_EQ(::stat(fs::path(*dir).parent_path().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions, which must admit the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(RunPSTest, FailuresCarryTheOutput) {
  installPwsh();
  auto failed = run("echo partial\nprintf '\\n  first line \\nsecond\\n' >&2\nexit 3");
  // The message takes the first line of standard error that is not blank, trimmed; the leading
  // empty line is skipped.
  EXPECT_THAT(failed, HasMessage("脚本失败：first line"));
  ASSERT_FALSE(failed.ok());
  // Standard output travels inside the error as a psOutput, so partial results are not lost. The
  // pointer is null when the error carries none, hence the assertion before it is read.
  const psOutput* out = failed.error().as<psOutput>();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->Text, "partial");
  // With nothing on standard error, the exit status takes the place of the message.
  EXPECT_THAT(run("exit 4"), HasMessage("脚本失败：exit status 4"));
}

TEST_F(RunPSTest, TheScriptReachesNeitherNetworkNorHomeNorTheSystem) {
  installPwsh();
  // A real listener is needed: with a dead port the connection would fail even without the
  // sandbox.
  tevako::testing::FakeServer host;
  host.on("*", ".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("reached", "text/plain"); });
  // The file sits beside the site folder, not in it, so it must be invisible to the script.
  tmp_.write("outside.txt", "secret");
  const char* home = std::getenv("HOME");
  std::string homeDir = home && *home ? home : "/root";
  // Each probe prints one of two words whatever happens, so a single comparison of the output
  // covers them all and a failing probe does not end the script.
  std::string script = "(echo > /dev/tcp/127.0.0.1/" + std::to_string(host.port()) +
                       ") 2>/dev/null && echo net-open || echo net-closed\n"
                       "ls '" + homeDir + "' >/dev/null 2>&1 && echo home-visible || echo home-hidden\n"
                       "cat '" + (tmp_ / "outside.txt").string() + "' >/dev/null 2>&1 && echo outside-visible || echo outside-hidden\n"
                       "touch /usr/lib/runps-probe 2>/dev/null && echo system-writable || echo system-read-only\n"
                       "echo \"home=$HOME\"";
  auto out = run(script);
  ASSERT_THAT(out, IsOk());
  EXPECT_EQ(*out, "net-closed\nhome-hidden\noutside-hidden\nsystem-read-only\nhome=/tmp");
  EXPECT_TRUE(host.requests().empty());
  // Checked from outside as well, since a write could succeed on the host whatever the script
  // printed.
  EXPECT_FALSE(fs::exists("/usr/lib/runps-probe"));
}

TEST_F(RunPSTest, NoSandboxNoRun) {
  installPwsh();
  // bin comes first on the search path, so this failing script shadows the real bwrap. The runner
  // must then refuse; falling back to a plain run would leave ran.txt in the site folder.
  tmp_.write("bin/bwrap", "#!/bin/sh\necho 'bwrap: Creating new namespace failed: Operation not permitted' >&2\nexit 1\n");
  fs::permissions(tmp_ / "bin/bwrap", fs::perms::owner_all);
  EXPECT_THAT(run("echo ran > ran.txt"),
              HasMessage("无法建立脚本的隔离环境（bwrap: Creating new namespace failed: Operation not permitted），已拒绝运行"));
  EXPECT_FALSE(tmp_.exists("site/ran.txt"));
}

TEST_F(RunPSTest, TheTurnsEndStopsTheScript) {
  installPwsh();
  core::Context turn = core::Context::background().withCancel();
  env_.Ctx = turn;
  std::thread canceller([&] {
    // Waiting for the file makes sure the script is really running, so the cancellation stops a
    // live process rather than preventing its start.
    while (!tmp_.exists("site/started.txt")) {
      if (!turn.sleepFor(std::chrono::milliseconds(5))) return;
    }
    turn.cancel();
  });
  auto out = run("echo go > started.txt\nwhile :; do :; done");
  // The thread uses turn and tmp_ by reference, so it is joined before the checks and before turn
  // goes out of scope.
  canceller.join();
  ASSERT_TRUE(turn.err().has_value());
  EXPECT_THAT(out, HasMessage(turn.err()->message()));
}

}  // namespace
}  // namespace tevako::kernel::tool::capability
