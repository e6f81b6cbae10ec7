/*
 * Drives a Guard through made-up tool calls and checks when its circuit warns, when it trips and
 * what it records. A test feeds history in through NoteCircuit, NoteCached or NoteRejected, then
 * asks CheckCircuit about the next call and gets a message and a trip flag. LastTrip and
 * CircuitFail report a trip only once a check has found it, so the check comes first. The helper
 * tests at the top cover the functions that turn a call or an error into the text being counted.
 */
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json.h"
#include "kernel/guard/guard.h"

namespace tevako::kernel::guard {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

}  // namespace

// Kept outside the unnamed namespace because gtest finds PrintTo by argument-dependent lookup,
// which does not look into a nested unnamed namespace; there, failures would fall back to gtest's
// generic output. The trip flag prints as 1 or 0.
void PrintTo(const CircuitCheck& c, std::ostream* os) { *os << "{" << ::testing::PrintToString(c.message) << ", " << c.trip << "}"; }

namespace {

TEST(CircuitHelpers, FingerprintIgnoresOrderAndBlanks) {
  EXPECT_EQ(textHash("a"), 0xaf63dc4c8601ec8cULL);  // published FNV-1a test vector
  // With no arguments the hashed text is empty, so the number after the tab is the FNV-1a 64-bit
  // starting value, before any byte is mixed in.
  EXPECT_EQ(callFingerprint("listpages", {}), "listpages\t14695981039346656037");

  std::string fp = callFingerprint("readfile", {{"path", "a.html"}, {"zeta", "1"}, {"alpha", "2"}});
  // Values are trimmed before hashing, so " 2" and "1\n" count as "2" and "1". Without that, a
  // model could repeat a call with stray blanks and start a new count.
  EXPECT_EQ(callFingerprint("readfile", {{"alpha", " 2"}, {"zeta", "1\n"}, {"path", "  a.html "}}), fp);
  EXPECT_NE(callFingerprint("readfile", {{"path", "b.html"}, {"zeta", "1"}, {"alpha", "2"}}), fp);
  EXPECT_NE(callFingerprint("readnode", {{"path", "a.html"}, {"zeta", "1"}, {"alpha", "2"}}), fp);
  // A present but empty value is part of the text.
  EXPECT_NE(callFingerprint("readfile", {{"path", ""}}), callFingerprint("readfile", {}));
  // The lead keys come first, whatever their byte order.
  EXPECT_EQ(callFingerprint("t", {{"a", "1"}, {"path", "p"}}),
            "t\t" + std::to_string(textHash("path=p|a=1|")));
  // Here id and mode are lead keys and b is an ordinary one, so the hashed text is
  // "id=7|mode=m|b=x|" although b sorts first by bytes.
  EXPECT_EQ(callFingerprint("t", {{"mode", "m"}, {"id", "7"}, {"b", "x"}}),
            "t\t" + std::to_string(textHash("id=7|mode=m|b=x|")));
}

// Pins the order in which a call's target is looked for: path, uuid, id, then name and title
// inside a JSON body. A value that is blank after trimming, or a name that is not a string, passes
// the search on; a body that does not parse to an object gives an empty target.
TEST(CircuitHelpers, CallTarget) {
  struct Row {
    const char* name;
    Args args;
    std::string want;
  } rows[] = {
      {"path first", {{"path", " a.html "}, {"uuid", "u"}}, "a.html"},
      {"blank path falls to uuid", {{"path", "  "}, {"uuid", "u-1"}, {"id", "9"}}, "u-1"},
      {"id", {{"id", " 9 "}}, "9"},
      {"body name", {{"body", R"( {"name":" 新闻 ","title":"t"})"}}, "新闻"},
      {"blank name falls to title", {{"body", R"({"name":" ","title":"标题"})"}}, "标题"},
      {"name not a string", {{"body", R"({"name":3,"title":"标题"})"}}, "标题"},
      {"body not an object", {{"body", R"(["name"])"}}, ""},
      {"broken body", {{"body", R"({"name":"x")"}}, ""},
      {"nothing", {{"keyword", "x"}}, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(callTarget(r.args), r.want);
  }
}

// A write check's error is counted by its list of problems, not by its whole text. Everything
// before the list is replaced by a fixed prefix, so the "第一次" and "再一次" errors get one stamp and
// add up as the same error, though their lead-ins differ. A null error stamps as empty.
TEST(CircuitHelpers, FailStampGroupsWriteChecksByTheirList) {
  EXPECT_EQ(failStamp(nullptr), "");
  core::Error plain("没有这个文件");
  EXPECT_EQ(failStamp(&plain), "没有这个文件");
  core::Error check = core::Error(ErrWriteCheck).wrap("第 3 次：");
  EXPECT_EQ(failStamp(&check), "第 3 次：写后校验未过") << "no list: the text itself";

  auto checkWith = [](std::string text) { return core::Error(ErrWriteCheck, std::move(text)); };
  core::Error a = checkWith("写后校验未过（第一次）：链接不存在 a.html；图片不存在 b.png");
  core::Error b = checkWith("写后校验未过（再一次）：链接不存在 a.html；图片不存在 b.png");
  EXPECT_EQ(failStamp(&a), "写后校验未过：链接不存在 a.html；图片不存在 b.png");
  EXPECT_EQ(failStamp(&a), failStamp(&b));
  core::Error img = checkWith("x：图片不存在 b.png，新色值不在色板");
  EXPECT_EQ(failStamp(&img), "写后校验未过：图片不存在 b.png，新色值不在色板");
  core::Error notCheck("链接不存在 a.html");
  EXPECT_EQ(failStamp(&notCheck), "链接不存在 a.html") << "only write checks are regrouped";
}

// A cacheable tool is also a read tool, but not the reverse: fetchpage and BrowseCheck read, yet
// their answers are not kept. Names match in either case, and listtools and mcp_list show that
// "list" in a name is not enough.
TEST(CircuitHelpers, ReadToolsByNameAndByTheInstalledHook) {
  struct Row {
    const char* name;
    bool read, cacheable;
  } rows[] = {
      {"readfile", true, true},      {"ListPages", true, true},      {"searchdocs", true, true},
      {"countusers", true, true},    {"pagetree", true, true},       {"sitemap", true, true},
      {"fetchpage", true, false},    {"BrowseCheck", true, false},   {"mcp_fs_read_file", true, true},
      {"mcp_fs_write_file", false, false}, {"listtools", false, false}, {"writefile", false, false},
      {"savepage", false, false},    {"mcp_list", false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(isReadTool(r.name), r.read);
    EXPECT_EQ(cacheableRead(r.name), r.cacheable);
  }

  std::vector<std::string> asked;
  // The second flag says whether the hook knows the tool, the first whether it only reads. An
  // empty answer therefore falls back to the name rules, while {false, true} overrules them for
  // getarticle, which the names alone would call a read.
  SetReadOnlyTool([&](std::string_view n) -> ToolAccess {
    asked.emplace_back(n);
    if (n == "getarticle") return {false, true};  // a GET that the catalogue says writes
    if (n == "publishnews") return {true, true};
    return {};
  });
  EXPECT_FALSE(isReadTool("GetArticle"));
  EXPECT_TRUE(isReadTool("publishNews"));
  EXPECT_TRUE(isReadTool("readfile")) << "unknown to the hook: the name rules";
  EXPECT_FALSE(isReadTool("listtools"));
  // The hook gets names in lower case, and listtools is missing because it is refused before the
  // hook is asked.
  EXPECT_EQ(asked, (std::vector<std::string>{"getarticle", "publishnews", "readfile"}));
  // The hook is set through a free function and outlives this test, while the lambda refers to the
  // local asked. Left installed, it would be called by later tests with a dangling reference.
  SetReadOnlyTool(nullptr);
  EXPECT_TRUE(isReadTool("getarticle"));
}

// Each test gets a new fixture, so g_ starts with no history. check only asks and adds nothing to
// the counts, while ran and failed record a finished call; a test has to record a call itself for
// it to count.
class CircuitTest : public ::testing::Test {
 protected:
  static constexpr const char* kAgent = "本地执行";

  CircuitCheck check(std::string_view tool, const Args& args) { return g_.CheckCircuit(kAgent, tool, args); }
  void ran(std::string_view tool, const Args& args, std::string_view result) {
    g_.NoteCircuit(kAgent, tool, args, result, nullptr);
  }
  void failed(std::string_view tool, const Args& args, std::string_view text) {
    // The braces matter: with std::string(text) the line would declare a function named e. The
    // error ends with this helper, so the guard has to take its text during the call.
    core::Error e(std::string{text});
    g_.NoteCircuit(kAgent, tool, args, "", &e);
  }

  Guard g_;
};

TEST_F(CircuitTest, SameReadResultRemindsOnTheThirdCallAndTripsOnTheFourth) {
  Args args = {{"path", "data.json"}};
  EXPECT_EQ(check("readfile", args), CircuitCheck{});
  ran("readfile", args, "内容");
  ran("readfile", args, "内容");
  CircuitCheck third = check("readfile", args);
  EXPECT_FALSE(third.trip);
  EXPECT_EQ(third.message,
            "提醒：同样的 readfile 调用已经连续 2 次拿到同样的结果，数据已经取到，请用已有结果往下写（变换或落盘），不要再拉。");
  // The third answer comes from the cache; hits count as repeats.
  ASSERT_EQ(g_.CachedRead(kAgent, "readfile", args), "内容");
  // Two real reads plus this cache hit make three equal answers, which is the trip limit. If hits
  // did not count, a model served from the cache could repeat the call without end.
  g_.NoteCached(kAgent, "readfile", args);
  CircuitCheck fourth = check("readfile", args);
  EXPECT_TRUE(fourth.trip);
  EXPECT_EQ(fourth.message,
            "取数已完成：同样的 readfile 调用连续 3 次拿到同样的结果，数据已经取到，不用再拉。"
            "已有产出路径：data.json。请读这些工件往下写（变换或落盘）。不要再问用户还要不要再拉。");
  // The trip holds its kind, the done targets and the artifacts. Reading data.json makes it an
  // artifact here but not a done target.
  EXPECT_EQ(g_.LastTrip(), (CircuitTrip{"fetch_done", {}, {"data.json"}}));
  EXPECT_FALSE(g_.CircuitOpen) << "the check never opens the circuit itself";
}

// Writes share the limits of reads, a reminder after two equal results and a trip after three, but
// the trip is a "loop" and lists the target as done instead of as an artifact.
TEST_F(CircuitTest, SameWriteResultTripsAsLoop) {
  Args args = {{"path", "a.html"}};
  for (int i = 0; i < 2; ++i) ran("replacetext", args, "已替换");
  EXPECT_EQ(check("replacetext", args).message,
            "提醒：同样的 replacetext 调用已经连续 2 次拿到同样的结果，再重复将交回上一层。");
  ran("replacetext", args, "已替换");
  EXPECT_EQ(check("replacetext", args),
            (CircuitCheck{"同样的 replacetext 调用已经连续 3 次拿到同样的结果，再调也不会变。请直接执行下一步，或交回上一层。", true}));
  EXPECT_EQ(g_.LastTrip(), (CircuitTrip{"loop", {"a.html"}, {}}));
}

// Failures are counted by tool, target and error stamp. Two equal ones bring the reminder and
// three the trip, while b.html starts from zero and may still be tried.
TEST_F(CircuitTest, SameErrorOnOneTarget) {
  Args args = {{"path", "a.html"}};
  failed("writefile", args, "磁盘满");
  failed("writefile", args, "磁盘满");
  EXPECT_EQ(check("writefile", args),
            (CircuitCheck{"提醒：对「a.html」调用 writefile 已连续 2 次报同一个错误，再错将交回上一层。", false}));
  failed("writefile", args, "磁盘满");
  EXPECT_EQ(check("writefile", args),
            (CircuitCheck{"对「a.html」调用 writefile 已连续 3 次报同一个错误。换做法或交回上一层说明原因。", true}));
  EXPECT_EQ(g_.LastTrip().kind, "same_error");
  EXPECT_EQ(check("writefile", {{"path", "b.html"}}), CircuitCheck{}) << "another target still runs";
}

TEST_F(CircuitTest, ADifferentErrorRestartsTheCountAndNoTargetNeverTripsSameError) {
  Args args = {{"path", "a.html"}};
  failed("writefile", args, "磁盘满");
  failed("writefile", args, "磁盘满");
  failed("writefile", args, "没有权限");
  EXPECT_EQ(check("writefile", args), CircuitCheck{});

  Guard other;
  core::Error e("坏了");
  // Five failures are past the limit of three for one target but below the seven idle calls that
  // bring a reminder, so silence here shows that a call without a target is left out of the
  // same-error rule.
  for (int i = 0; i < 5; ++i) other.NoteCircuit(kAgent, "publish", {}, "", &e);
  EXPECT_EQ(other.CheckCircuit(kAgent, "publish", {}), CircuitCheck{});
}

TEST_F(CircuitTest, IdleCallsRemindAtSevenAndTripAtEight) {
  Args args = {{"path", "a.html"}};
  ran("readfile", args, "x");  // progress: a new target
  // The first read is progress because its target is new; the seven after it add nothing. The
  // checks ask about another path, since a.html itself has repeated often enough to trip the
  // same-result rule first.
  for (int i = 0; i < 7; ++i) ran("readfile", args, "x");
  EXPECT_EQ(check("readfile", {{"path", "other"}}).message,
            "提醒：最近 7 次调用都没有新进展，下一次仍没有进展将交回上一层。");
  ran("readfile", args, "x");
  EXPECT_EQ(check("readfile", {{"path", "other"}}),
            (CircuitCheck{"最近 8 次调用都没有新进展（结果重复或同样失败）。请交回上一层，写明卡在哪里。", true}));
  EXPECT_EQ(g_.LastTrip().kind, "loop");
}

TEST_F(CircuitTest, BudgetGrowsWithTargets) {
  for (int i = 0; i < 10; ++i) ran("readfile", {{"path", "p" + std::to_string(i)}}, "r" + std::to_string(i));
  // 48 refusals, broken up by reads that bring new text (progress without
  // a new target), so that the idle rows stay quiet.
  for (int i = 0; i < 48; ++i) {
    // Refusals come in runs of at most five, below the idle reminder at seven. The reads between
    // them end each run but do not lower the total, which therefore reaches 48, two short of the
    // limit of 50 that applies with these ten targets.
    g_.NoteRejected(kAgent, "writefile", {});
    if (i % 5 == 4) ran("readfile", {{"path", "p0"}}, "v" + std::to_string(i));
  }
  EXPECT_EQ(check("searchdocs", {}), (CircuitCheck{"提醒：本项无进展已达 48 次，上限 50。", false}));
  g_.NoteRejected(kAgent, "writefile", {});
  g_.NoteRejected(kAgent, "writefile", {});
  CircuitCheck c = check("searchdocs", {});
  EXPECT_TRUE(c.trip);
  EXPECT_EQ(c.message, "本项无进展已达 50 次，上限 50。已做成的对象见 done_targets，请交回上一层拆项或续做剩下的。");
  EXPECT_EQ(g_.LastTrip().kind, "budget");
}

TEST_F(CircuitTest, RunawayCallCount) {
  // Every call writes a new file and so makes progress, which leaves the plain call count as the
  // one rule that can speak. It reminds at 198 and trips at 200; the checks for "g" are not
  // counted.
  for (int i = 0; i < 198; ++i) ran("writefile", {{"path", "f" + std::to_string(i)}}, "已写入");
  EXPECT_EQ(check("writefile", {{"path", "g"}}), (CircuitCheck{"提醒：本项实际调用已达 198 次，失控上限 200。", false}));
  ran("writefile", {{"path", "f198"}}, "已写入");
  ran("writefile", {{"path", "f199"}}, "已写入");
  EXPECT_EQ(check("writefile", {{"path", "g"}}),
            (CircuitCheck{"本项实际调用已达 200 次，到了失控上限 200（只防失控，不按工作量截断）。请交回上一层。", true}));
  EXPECT_EQ(g_.LastTrip().done.size(), 200u);
}

TEST_F(CircuitTest, ASuccessfulWriteEmptiesEveryCacheAndRestartsReadRepeats) {
  Args args = {{"path", "a.html"}};
  g_.WorkItemID = "t1";
  ran("readfile", args, "旧");
  ran("readfile", args, "旧");
  g_.WorkItemID = "t2";
  ran("readfile", args, "旧");
  ASSERT_TRUE(g_.CachedRead(kAgent, "readfile", args));
  g_.WorkItemID = "t1";
  // Both items have "旧" cached at this point, and t1 has read it twice, enough for a reminder. One
  // successful write must clear all of that, because the cached text may no longer match the file.
  ran("replacetext", args, "已替换 1 处");
  EXPECT_FALSE(g_.CachedRead(kAgent, "readfile", args));
  g_.WorkItemID = "t2";
  EXPECT_FALSE(g_.CachedRead(kAgent, "readfile", args)) << "every item's cache";
  g_.WorkItemID = "t1";
  EXPECT_EQ(check("readfile", args), CircuitCheck{}) << "repeat count restarted";
  ran("readfile", args, "新");
  ran("readfile", args, "新");
  EXPECT_FALSE(check("readfile", args).message.empty());
}

TEST_F(CircuitTest, CacheServesOnlyIdenticalCacheableReadsThatSucceeded) {
  ran("readfile", {{"path", "a"}}, "A");
  EXPECT_EQ(g_.CachedRead(kAgent, "readfile", {{"path", " a "}}), "A");
  EXPECT_FALSE(g_.CachedRead(kAgent, "readfile", {{"path", "b"}}));
  // fetchpage is a read tool but not a cacheable one, so even an identical successful call gets no
  // stored answer.
  ran("fetchpage", {{"url", "u"}}, "page");
  EXPECT_FALSE(g_.CachedRead(kAgent, "fetchpage", {{"url", "u"}}));
  failed("readnode", {{"path", "a"}}, "没有节点");
  EXPECT_FALSE(g_.CachedRead(kAgent, "readnode", {{"path", "a"}}));
  g_.NoteRejected(kAgent, "writefile", {});
  EXPECT_EQ(g_.CachedRead(kAgent, "readfile", {{"path", "a"}}), "A") << "a refusal leaves the cache";

  g_.ClearCircuit();
  EXPECT_FALSE(g_.CachedRead(kAgent, "readfile", {{"path", "a"}}));
}

TEST_F(CircuitTest, AnotherAgentStartsFreshButInheritsRepeatCounts) {
  Args args = {{"path", "a"}};
  // Three equal results are enough to trip. A new agent name empties the cache but keeps these
  // counts, so handing the work over does not buy another round of the same call.
  for (int i = 0; i < 3; ++i) ran("listpages", args, "同样");
  EXPECT_TRUE(g_.CachedRead(kAgent, "listpages", args));
  EXPECT_FALSE(g_.CachedRead("后台维护", "listpages", args)) << "cache emptied on takeover";
  EXPECT_TRUE(g_.CheckCircuit("后台维护", "listpages", args).trip) << "repeat counts survive";

  Guard h;
  for (int i = 0; i < 7; ++i) h.NoteRejected(kAgent, "x", {});
  EXPECT_FALSE(h.CheckCircuit(kAgent, "y", {}).message.empty());
  EXPECT_EQ(h.CheckCircuit("后台维护", "y", {}), CircuitCheck{}) << "window and counts reset";
}

TEST_F(CircuitTest, ExemptToolsAreNeverExamined) {
  // Thirty rounds go far beyond the limits for equal results and idle calls. The refusals of
  // donework are skipped as well, otherwise the readfile check below would report them.
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(check("setworklist", {}), CircuitCheck{});
    ran("setworklist", {}, "同样");
    g_.NoteRejected(kAgent, "donework", {});
  }
  EXPECT_EQ(check("readfile", {}), CircuitCheck{}) << "nothing was counted";
}

TEST_F(CircuitTest, ChecklistReadsTripWithoutFailingTheItem) {
  // Backslashes and an upper-case extension must still be recognised as a checklist path. The
  // message quotes the path as it was given.
  Args args = {{"path", "工件\\chat\\w-1\\清单.MD"}};
  for (int i = 0; i < 3; ++i) ran("readfile", args, "清单");
  CircuitCheck c = check("readfile", args);
  EXPECT_TRUE(c.trip);
  EXPECT_EQ(c.message, "清单文件「工件\\chat\\w-1\\清单.MD」连续 3 次读到同样的内容，它没有变，再读也一样。"
                       "不要重复读清单，直接按当前项往下做；这不算失败。");
  // The status is still "failed", so it is the circuit and next fields that tell the caller to go
  // on with the current item instead of marking it failed.
  EXPECT_EQ(g_.CircuitFail(c.message),
            R"({"circuit":"checklist_read","next":"读的是清单文件本身，内容没变；不要把整项标失败，按清单当前项继续做",)"
            R"("questions":[],"reason":"tool_error","say":)" + core::json::quote(c.message) + R"(,"status":"failed"})");

  Guard old;
  for (int i = 0; i < 3; ++i) old.NoteCircuit(kAgent, "readfile", {{"path", "待办任务/x.md"}}, "同样", nullptr);
  EXPECT_TRUE(old.CheckCircuit(kAgent, "readfile", {{"path", "待办任务/x.md"}}).trip);
  EXPECT_EQ(old.LastTrip().kind, "checklist_read");
}

TEST_F(CircuitTest, FailedResultCarriesTheTrip) {
  // No check has tripped yet, so the circuit, artifacts and done_targets keys are left out instead
  // of being written empty.
  EXPECT_EQ(g_.CircuitFail("没有进展已熔断，已交回上一层。"),
            R"({"next":"请上一层改派或换做法","questions":[],"reason":"tool_error",)"
            R"("say":"没有进展已熔断，已交回上一层。","status":"failed"})");

  ran("writefile", {{"path", "a.html"}}, "已写入");
  ran("uploadfile", {{"path", "pic.png"}}, "ok");
  ran("replacetext", {{"path", "清单.md"}}, "已替换");
  ran("savepage", {{"uuid", "u-1"}}, "ok");
  for (int i = 0; i < 3; ++i) ran("listnews", {{"path", "news.json"}}, "同样");
  CircuitCheck c = check("listnews", {{"path", "news.json"}});
  ASSERT_TRUE(c.trip);
  EXPECT_THAT(c.message, HasSubstr("已有产出路径：a.html、pic.png、news.json。"));
  EXPECT_EQ(g_.CircuitFail("<x>"),
            R"({"artifacts":["a.html","pic.png","news.json"],"circuit":"fetch_done",)"
            R"("done_targets":["a.html","pic.png","清单.md","u-1","news.json"],)"
            R"("next":"取数已完成，用已有工件往下写（变换或落盘），不要再取数，也不要问用户还要不要再拉",)"
            R"("questions":[],"reason":"tool_error","say":"\u003cx\u003e","status":"failed"})");

  Guard h;
  h.NoteCircuit(kAgent, "writefile", {{"path", "a.html"}}, "已写入", nullptr);
  core::Error e("坏");
  // Three equal failures on b.html trip the circuit while a.html is already done, which adds the
  // advice to skip finished targets. b.html must not appear among them.
  for (int i = 0; i < 3; ++i) h.NoteCircuit(kAgent, "writefile", {{"path", "b.html"}}, "", &e);
  ASSERT_TRUE(h.CheckCircuit(kAgent, "writefile", {{"path", "b.html"}}).trip);
  EXPECT_THAT(h.CircuitFail("s"),
              StartsWith(R"({"circuit":"same_error","done_targets":["a.html"],)"
                         R"("next":"请上一层改派或换做法；done_targets 里的对象已经做成，续做时跳过")"));
}

}  // namespace
}  // namespace tevako::kernel::guard
