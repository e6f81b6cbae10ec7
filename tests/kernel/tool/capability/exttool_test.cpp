// Outside programs: fake executables written as shell scripts that print a
// manifest when described and act on their command line when run.
#include "kernel/tool/capability/exttool.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/duration.h"
#include "kernel/tool/capability/internal/ext_manifest.h"
#include "kernel/tool/capability/internal/extproc.h"
#include "support/folder_waits.h"
#include "support/matchers.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace tevako::kernel::tool::capability {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// Gives each test an Env rooted in a site folder, with fake programs placed beside it. Programs
// are described once per Env, so ExtToolPaths has to be set before the first use of Exts or
// RunExtTool.
class ExtToolTest : public tevako::testing::TempDirTest {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_ / "site");
    env_.Dir = (tmp_ / "site").string();
    env_.Trace = [this](std::string_view title, std::string_view body) {
      traces_.push_back(std::string(title) + "|" + std::string(body));
    };
  }

  // An executable script at `rel`: described, it prints `manifest` (and
  // counts the description in describes.log beside it); run, it does `body`.
  std::string exe(const std::string& rel, const std::string& manifest, const std::string& body) {
    // D is the script's own folder, so scripts in one folder share a describes.log. Describing
    // with other arguments than "-describe --format json" exits with 7. The quoted heredoc mark
    // stops the shell from expanding anything in the manifest, and the body is reached only on a
    // real run, with its arguments untouched.
    std::string script = "#!/bin/sh\nD=$(dirname \"$0\")\n"
                         "if [ \"$1\" = \"-describe\" ]; then\n"
                         "  [ \"$2 $3\" = \"--format json\" ] || exit 7\n"
                         "  echo x >> \"$D/describes.log\"\n"
                         "  cat <<'MANIFEST'\n" + manifest + "\nMANIFEST\n  exit 0\nfi\n" + body + "\n";
    tmp_.write(rel, script);
    // The execute bit has to be set after the file is written; without it the script could not be
    // started as a program.
    fs::permissions(tmp_ / rel, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    return (tmp_ / rel).string();
  }
  // A manifest with one action offered as `tool` taking `usage`.
  static std::string oneAction(const std::string& tool, const std::string& usage = "") {
    // Both values are pasted into the JSON without escaping, so they must not contain double
    // quotes or backslashes.
    return R"({"worker_id":"w","actions":[{"name":"act","description":"做事","tool_name":")" + tool +
           R"(","usage_args":")" + usage + R"("}]})";
  }
  core::Result<std::string> run(const std::string& name, std::map<std::string, std::string> args = {}) {
    return RunExtTool(&env_, llm::ToolCall{"", name, std::move(args)});
  }
  // Each description appends one line to the log, so the number of newlines is the number of
  // descriptions made in that folder.
  int describes(const std::string& rel) {
    std::string log = tmp_.read(rel);
    return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
  }
  // Where images and relative "out" paths end up. SetUp makes just the site folder; the rest
  // appears when a call needs it.
  std::string cache() const { return (tmp_ / "site/cache/browser").string(); }

  Env env_;
  std::vector<std::string> traces_;
};

TEST_F(ExtToolTest, DiscoveryOffersTheActionsOfUsableManifests) {
  // Three of the six actions are offered: "hidden" has no tool name, while "describe" and
  // "manifest" concern the program itself. The risks cover trimming and lower-casing (" READ "), a
  // known value kept as it is, and an unknown one, which becomes "write".
  std::string a = exe("tools/a.exe", R"({"worker_id":"alpha","version":"1","capabilities":["x"],"actions":[
      {"name":"fetch","description":" 抓取一个网页的全部正文内容并保存下来 ","tool_name":"fetch_page",
       "usage_args":"--url <string> [--depth <int>] [--verbose]","risk":" READ "},
      {"name":"describe","tool_name":"alpha_describe"},
      {"name":"hidden","description":"没有工具名"},
      {"name":"manifest","tool_name":"alpha_CapabilityManifest"},
      {"name":"wipe","description":"清空","tool_name":"wipe_all","risk":"danger"},
      {"name":"note","description":"记","tool_name":"note_it","risk":"whatever"}]})",
                      "echo ran");
  // The upper-case extension is accepted like ".exe", and the brief is trimmed before it is shown.
  std::string b = exe("tools/B.EXE", R"({"worker_id":"bee","brief":" 蜜蜂 ","actions":[{"name":"b","tool_name":"bee_go"}]})", "");
  // With no worker_id the source takes its name from the file, minus the last extension:
  // "report.tool".
  exe("tools/report.tool.exe", R"({"actions":[{"name":"r","tool_name":"report_go","description":"报表"}]})", "");
  exe("tools/meta.exe", R"({"actions":[{"name":"describe"}]})", "");
  exe("tools/notjson.exe", "hello", "");
  exe("tools/wrongtype.exe", R"({"actions":"many"})", "");
  exe("tools/none.exe", R"({"actions":[]})", "");
  exe("tools/script.sh", oneAction("sh_tool"), "");
  fs::create_directories(tmp_ / "tools/folder.exe");
  // Mixes usable programs with entries that must be passed over without spoiling the others: a
  // repeat with blanks around it, unusable manifests, a wrong extension, a folder, a missing file
  // and an empty string.
  env_.ExtToolPaths = {a, "  " + a + "  ", b, (tmp_ / "tools/report.tool.exe").string(), (tmp_ / "tools/meta.exe").string(),
                       (tmp_ / "tools/notjson.exe").string(), (tmp_ / "tools/wrongtype.exe").string(),
                       (tmp_ / "tools/none.exe").string(), (tmp_ / "tools/script.sh").string(),
                       (tmp_ / "tools/folder.exe").string(), (tmp_ / "tools/missing.exe").string(), ""};

  auto specs = Exts(&env_).Specs();
  std::vector<std::string> names;
  for (const auto& s : specs) names.push_back(s.Name);
  EXPECT_THAT(names, ElementsAre("fetch_page", "wipe_all", "note_it", "bee_go", "report_go"));
  EXPECT_EQ(specs[0].Desc, "抓取一个网页的全部正文内容并保存下来。参数用法：--url <string> [--depth <int>] [--verbose]");
  EXPECT_EQ(specs[0].Source, a);
  EXPECT_EQ(specs[0].Risk, "read");
  EXPECT_EQ(specs[1].Risk, "danger");
  EXPECT_EQ(specs[2].Risk, "write");
  ASSERT_EQ(specs[0].Params.size(), 3u);
  // No description and no usage give an empty text; the program's brief is not borrowed for the
  // tool.
  EXPECT_EQ(specs[3].Desc, "");

  ExtSummary sum = Exts(&env_).Summary();
  EXPECT_TRUE(sum.Ready);
  ASSERT_EQ(sum.Sources.size(), 3u);
  // Without a brief, the source is summed up by its actions' descriptions, each cut to 16
  // characters: the first has 18, so its last two give way to the ellipsis.
  EXPECT_EQ(sum.Sources[0], (ExtSource{a, "alpha", 3, "抓取一个网页的全部正文内容并保存…、清空、记"}));
  EXPECT_EQ(sum.Sources[1], (ExtSource{b, "bee", 1, "蜜蜂"}));
  EXPECT_EQ(sum.Sources[2].Name, "report.tool");
  auto status = Exts(&env_).Status();
  ASSERT_EQ(status.size(), 3u);
  EXPECT_EQ(status[0], (SourceStatus{a, "alpha", "ready", 3, "", {}}));

  // One description per program and Env, whatever is asked.
  ASSERT_THAT(run("fetch_page", {{"url", "u"}}), IsOk());
  // a.exe is configured twice but described once, and the call to fetch_page adds no description.
  // The .sh file, the folder and the missing path are not run at all.
  EXPECT_EQ(describes("tools/describes.log"), 7);  // a, B, report.tool, meta, notjson, wrongtype, none
  // The 12 counts the entries as configured, with the repeat and the empty string included.
  EXPECT_THAT(traces_, ElementsAre("外部工具|用户配置 12 个 exe，成功识别 4 个工具"));
  Env other;
  other.ExtToolPaths = {a};
  EXPECT_EQ(Exts(&other).Specs().size(), 3u);
  // A new Env describes its programs afresh, which adds one line to the seven.
  EXPECT_EQ(describes("tools/describes.log"), 8);
}

TEST_F(ExtToolTest, RegistryChoice) {
  EXPECT_TRUE(Exts(nullptr).Specs().empty());
  EXPECT_FALSE(Exts(nullptr).Summary().Ready);
  // A null Env still yields a registry object, one that is not ready, lists nothing and refuses
  // calls.
  EXPECT_THAT(Exts(nullptr).Call(core::Context::background(), "x", {}), HasMessage("没有执行环境"));
  EXPECT_THAT(RunExtTool(nullptr, llm::ToolCall{"", "x", {}}), HasMessage("没有执行环境"));
  // No paths: nothing is described, and the registry is ready with nothing.
  EXPECT_TRUE(Exts(&env_).Specs().empty());
  EXPECT_THAT(traces_, ElementsAre("外部工具|用户配置 0 个 exe，成功识别 0 个工具"));
  legacyExt mine(&env_);
  // A registry set in Ext takes over at once, even though Exts has already served this Env with
  // one of its own.
  env_.Ext = &mine;
  EXPECT_EQ(&Exts(&env_), &mine);
}

TEST_F(ExtToolTest, UsageTexts) {
  // Flattens a parameter to one string, so that a mismatch prints readably and whole lists can be
  // compared.
  auto row = [](const llm::ToolParam& p) { return p.Name + "|" + p.Type + "|" + p.Desc + "|" + (p.Optional ? "opt" : "req"); };
  // The last row gathers the odd forms. Type names ignore case, and a quoted or bare value makes a
  // string. A value whose bracket or quote is never closed does not count as one, so its flag
  // turns boolean. The second --n is dropped because the name is already taken.
  struct Row {
    const char* usage;
    std::vector<std::string> want;
  } rows[] = {
      {"--url <string> [--depth <int>] [--verbose]",
       {"url|string|url|req", "depth|integer|depth（整数）|opt", "verbose|boolean|verbose（布尔开关，需要时填 true）|opt"}},
      {"  ", {}},
      {"--n <INTEGER> --mode 'fast' --name plain --x <open --y 'open --n <int>",
       {"n|integer|n（整数）|req", "mode|string|mode|req", "name|string|name|req", "x|boolean|x（布尔开关，需要时填 true）|req",
        "y|boolean|y（布尔开关，需要时填 true）|req"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.usage);
    std::vector<std::string> got;
    for (const auto& p : internal::parseUsageArgs(r.usage)) got.push_back(row(p));
    EXPECT_EQ(got, r.want);
  }
  EXPECT_EQ(internal::NormRisk(""), "write");
  // Names are matched whole: "describe-page" merely begins like a meta action and remains an
  // ordinary one.
  EXPECT_TRUE(internal::isMetaAction({"list-actions", "", "", "t", ""}));
  EXPECT_FALSE(internal::isMetaAction({"describe-page", "", "", "t", ""}));
}

TEST_F(ExtToolTest, ACallBecomesFlagsInTheProgramsFolder) {
  env_.ExtToolPaths = {exe("tools/echo.exe", oneAction("echo_args", "--url <string> [--depth <int>] [--verbose] [--out <path>]"),
                           "pwd; for a in \"$@\"; do echo \"[$a]\"; done")};
  // The script's pwd may print the path with symbolic links resolved, so the expected folder is
  // resolved as well.
  std::string dir = fs::canonical(tmp_ / "tools").string();
  auto out = run("echo_args", {{"url", " https://x.test/a b "}, {"depth", " "}, {"verbose", "是"}, {"extra", "dropped"}});
  ASSERT_THAT(out, IsOk());
  // The url is trimmed, but its inner blank stays inside a single argument, as no shell splits it.
  // The blank depth is left out, the switch becomes a bare flag, and "extra" is dropped because
  // the usage text does not name it.
  EXPECT_EQ(*out, dir + "\n[--standalone]\n[--action]\n[act]\n[--url]\n[https://x.test/a b]\n[--verbose]\n");
  for (const char* no : {"否", "false", "0", ""}) {
    SCOPED_TRACE(no);
    EXPECT_THAT(run("echo_args", {{"verbose", no}}).valueOr(""), ::testing::Not(HasSubstr("[--verbose]")));
  }
  // The call goes through without the required url: the required mark describes the parameter and
  // does not block the run.
  EXPECT_THAT(run("echo_args", {{"verbose", " TRUE "}}).valueOr(""), HasSubstr("[--verbose]"));

  // A relative "out" lands in the image cache folder, under its own name.
  EXPECT_THAT(run("echo_args", {{"out", "shots/a.png"}}).valueOr(""), HasSubstr("[--out]\n[" + cache() + "/a.png]"));
  // An absolute path is passed on unchanged; just relative ones are moved to the cache.
  EXPECT_THAT(run("echo_args", {{"out", "/abs/b.png"}}).valueOr(""), HasSubstr("[--out]\n[/abs/b.png]"));
  EXPECT_TRUE(fs::is_directory(cache()));
  // The last part of the path is what would name the file in the cache, and ".." cannot serve as a
  // name.
  EXPECT_THAT(run("echo_args", {{"out", "shots/.."}}), HasMessage("out 参数不是文件名：shots/.."));
  EXPECT_THAT(run("nope"), HasMessage("没有这项外部工具：nope"));
}

TEST_F(ExtToolTest, AnswersFailuresAndMasking) {
  // The script branches on $3, because a run begins with --standalone --action and then the
  // action's name.
  std::string path = exe("tools/t.exe", R"({"actions":[
      {"name":"ok","tool_name":"t_ok"},{"name":"blank","tool_name":"t_blank"},
      {"name":"fail","tool_name":"t_fail"},{"name":"quiet","tool_name":"t_quiet"}]})",
                         "case \"$3\" in\n"
                         "  ok) echo 'login password: hunter2' ;;\n"
                         "  blank) printf '  \\n\\t' ;;\n"
                         "  fail) echo partial; printf '\\n   \\n  first line  \\nsecond\\n' >&2; exit 3 ;;\n"
                         "  quiet) exit 4 ;;\n"
                         "esac");
  env_.ExtToolPaths = {path};
  // The value after "password:" is replaced before the output is returned, while the words around
  // it stay.
  EXPECT_EQ(run("t_ok").valueOr(""), "login password: \"******\"\n");
  EXPECT_EQ(run("t_blank").valueOr(""), "工具 t_blank 执行完成，但没有输出");
  // The message takes the first stderr line that is not blank, trimmed. What the program had
  // already printed to stdout does not appear in it.
  EXPECT_THAT(run("t_fail"), HasMessage(path + " 执行失败：first line"));
  EXPECT_THAT(run("t_quiet"), HasMessage(path + " 执行失败（退出码异常）"));
}

TEST_F(ExtToolTest, NewImagesAreCopiedToTheCacheOnce) {
  env_.ExtToolPaths = {exe("tools/shot.exe", oneAction("shoot"),
                           "printf 'PNG1' > \"$D/b.PNG\"; : > \"$D/empty.png\"; mkdir -p \"$D/dir.png\"; "
                           "printf 'x' > \"$D/note.txt\"; echo taken")};
  // Written before the program runs and still reported below: an image counts as new when the
  // cache lacks it, not when this run made it.
  tmp_.write("tools/a.gif", "GIF");
  auto first = run("shoot");
  ASSERT_THAT(first, IsOk());
  // The extension is matched in any case, so b.PNG is included. The empty image, the folder named
  // dir.png and the text file are passed over.
  EXPECT_EQ(*first, "taken\n\n[截图已缓存] recognizeimage 请用以下路径：" + cache() + "/a.gif, " + cache() + "/b.PNG");
  EXPECT_EQ(tmp_.read("site/cache/browser/b.PNG"), "PNG1");
  EXPECT_FALSE(fs::exists(cache() + "/empty.png"));
  EXPECT_FALSE(fs::exists(cache() + "/note.txt"));
  struct stat st {};
  ASSERT_EQ(::stat((cache() + "/a.gif").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Rewritten images keep their first copy and are not reported again.
  EXPECT_EQ(run("shoot").valueOr(""), "taken\n");
  EXPECT_EQ(tmp_.read("site/cache/browser/b.PNG"), "PNG1");
}

TEST_F(ExtToolTest, OutputIsCutAfterOneMebibyte) {
  // $5 is the value of --n, after --standalone, --action, the action name and the flag itself, so
  // the test sets the output size to the byte.
  env_.ExtToolPaths = {exe("tools/big.exe", oneAction("big", "--n <int>"), "head -c \"$5\" /dev/zero | tr '\\0' a")};
  auto exact = run("big", {{"n", "1048576"}});
  ASSERT_THAT(exact, IsOk());
  EXPECT_EQ(exact->size(), 1048576u);
  auto over = run("big", {{"n", "1048577"}});
  ASSERT_THAT(over, IsOk());
  // The notice is added on top of a full 1048576 bytes. Output of exactly that size is returned
  // whole and without it.
  EXPECT_EQ(*over, std::string(1048576, 'a') + "\n…（输出过长已截断）");
}

TEST_F(ExtToolTest, TimeOutsAndCancellationKillTheWholeGroup) {
  std::string flood = exe("tools/flood.exe", oneAction("flood"), "yes flood");
  // Calls the runner directly to pass 300 ms; a call through RunExtTool would be held to the
  // one-minute limit checked below. The program never stops writing, so the limit has to work
  // while output is still pouring in.
  auto r = internal::runExtProc(core::Context::background(), flood, {"--standalone"}, (tmp_ / "tools").string(),
                                std::chrono::milliseconds(300));
  EXPECT_THAT(r, HasMessage(flood + " 超时（300ms），已强制结束"));
  EXPECT_EQ(core::formatDuration(internal::kExtRunTimeout), "1m0s");

  // The shell leaves a sleeping child in the background and waits for it. self.pid is written
  // last, so once it has content child.pid is complete too.
  env_.ExtToolPaths = {exe("tools/hang.exe", oneAction("hang"),
                           "sleep 300 & echo $! > \"$D/child.pid\"; echo $$ > \"$D/self.pid\"; wait")};
  core::Context turn = core::Context::background().withCancel();
  env_.Ctx = turn;
  // The call to run blocks this thread, so the cancel must come from another one. It waits for
  // both pid files, because cancelling earlier could leave no pid to check afterwards.
  std::thread canceller([&] {
    tevako::testing::untilFolderSays(tmp_ / "tools", [&] {
      return tmp_.exists("tools/child.pid") && tmp_.exists("tools/self.pid") && !tmp_.read("tools/self.pid").empty();
    });
    turn.cancel();
  });
  auto cancelled = run("hang");
  canceller.join();
  ASSERT_TRUE(turn.err().has_value());
  // The caller gets the context's own error, not a time-out or a failed exit.
  EXPECT_THAT(cancelled, HasMessage(turn.err()->message()));
  // Both must be gone: killing the shell alone would leave its sleep running for up to 300
  // seconds.
  for (const char* f : {"tools/child.pid", "tools/self.pid"}) {
    EXPECT_TRUE(tevako::testing::waitDead(std::stoi(tmp_.read(f)))) << f;
  }
}

TEST_F(ExtToolTest, RunsOfOneProgramNameTakeTurnsAndOthersRunAlongside) {
  // Two programs of one file name in two folders share one lock.
  std::string busy = (tmp_ / "busy").string();
  // mkdir fails if the folder is already there, which makes it a test and a claim in one step. The
  // claim is held for 0.2 seconds, so a second run inside that span prints "overlap".
  std::string guard = "if mkdir '" + busy + "' 2>/dev/null; then sleep 0.2; rmdir '" + busy +
                      "'; echo alone; else echo overlap; fi";
  // Separate Envs show that the turn-taking does not depend on sharing one.
  Env e1, e2;
  e1.ExtToolPaths = {exe("one/same.exe", oneAction("same"), guard)};
  e2.ExtToolPaths = {exe("two/same.exe", oneAction("same"), guard)};
  std::string r1, r2;
  std::thread t1([&] { r1 = RunExtTool(&e1, llm::ToolCall{"", "same", {}}).valueOr("err"); });
  std::thread t2([&] { r2 = RunExtTool(&e2, llm::ToolCall{"", "same", {}}).valueOr("err"); });
  t1.join();
  t2.join();
  EXPECT_EQ(r1, "alone\n");
  EXPECT_EQ(r2, "alone\n");

  // Two different programs: the first waits for a mark that only the
  // second makes, which it could not if they took turns.
  std::string mark = (tmp_ / "mark").string();
  Env w, m;
  // The wait gives up after 2000 rounds of 0.01 seconds, about 20 seconds and well inside the
  // one-minute limit. If the programs took turns, the result would thus be "alone" rather than a
  // time-out.
  w.ExtToolPaths = {exe("w/waiter.exe", oneAction("wait_mark"),
                        "i=0; while [ ! -e '" + mark + "' ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done; "
                        "[ -e '" + mark + "' ] && echo met || echo alone")};
  m.ExtToolPaths = {exe("m/marker.exe", oneAction("make_mark"), "touch '" + mark + "'; echo made")};
  std::string rw;
  std::thread tw([&] { rw = RunExtTool(&w, llm::ToolCall{"", "wait_mark", {}}).valueOr("err"); });
  EXPECT_EQ(RunExtTool(&m, llm::ToolCall{"", "make_mark", {}}).valueOr("err"), "made\n");
  tw.join();
  EXPECT_EQ(rw, "met\n");
}

}  // namespace
}  // namespace tevako::kernel::tool::capability
