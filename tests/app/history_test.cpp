// The chat history handed back to the page (legacy import, placeholder
// repair from the trace), the undo of a turn through the real kernel
// against a CMS on loopback, and the model trace pages.
#include "app/history.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "core/clock.h"
#include "core/files.h"
#include "fake_shell.h"
#include "kernel/llm/trace.h"
#include "localfs/store.h"
#include "ops/record_step.h"
#include "support/fake_server.h"
#include "support/matchers.h"
#include "support/run_dir.h"

namespace tevako::app {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using tevako::testing::FakeServer;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// Drives a real App on a temporary run folder and checks what it reads back, repairs and undoes.
// The fixtures log in by installing a session state, then write chat rows, trace entries and
// recorded steps straight into the site's folder, so each test controls the stored data exactly.
// Reading through the App is what sets off import and repair, so a test must lay down its rows and
// trace before the first ChatHistory call. This helper turns a fixed timestamp into a time,
// failing the test and giving the epoch if it does not parse.
core::SysTime at(const char* rfc3339) {
  auto t = core::parseRFC3339(rfc3339);
  EXPECT_THAT(t, IsOk());
  return t.ok() ? *t : core::SysTime{};
}

kernel::llm::ModelTrace entry(const char* time, const char* title, const char* body) {
  kernel::llm::ModelTrace t;
  t.Time = time;
  t.Title = title;
  t.Body = body;
  return t;
}

// A text counts as a dump only if it has at least one non-blank line and each such line is a call
// or a workflow note. Indentation and blank lines are ignored, one ordinary sentence spoils it,
// and the call word needs a space after it.
TEST(ToolDumpTest, OnlyLinesOfCallsAndWorkflowNotes) {
  struct Row {
    const char* text;
    bool dump;
  } rows[] = {
      {"调用 writefile 网页/a.html", true},
      {"  调用 grep x\n\n[工作流] 第 2 步\n", true},
      {"调用 writefile\n已改好首页。", false},
      {"调用writefile", false},
      {"", false},
      {" \n\t\n", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(toolDump(r.text), r.dump);
  }
}

// A reply becomes final when the next reception prompt or the end of the trace follows it. The
// rounds here end in a failure, a bare tool call, a placeholder or an unreadable time, and none of
// those gives a result.
TEST(FinalRepliesTest, TheLastReplyBeforeEachReceptionPrompt) {
  std::vector<kernel::llm::ModelTrace> trace = {
      entry("2026-03-01T10:00:00+08:00", "发给模型 接待", "改首页"),
      entry("2026-03-01T10:00:05+08:00", "模型返回 接待", "先看看。"),
      entry("2026-03-01T10:00:09+08:00", "模型返回 接待", "首页已改好。"),  // replaces the one before
      entry("2026-03-01T10:00:10+08:00", "发给模型 写手", "子任务"),         // no reception prompt: no flush
      entry("2026-03-01T10:00:20+08:00", "发给模型 接待", "再改"),
      entry("2026-03-01T10:00:25+08:00", "模型返回失败", "超时"),
      entry("2026-03-01T10:00:30+08:00", "发给模型 接待", "x"),
      entry("2026-03-01T10:00:35+08:00", "模型返回 接待", "调用 writefile 网页/a.html"),
      entry("2026-03-01T10:00:40+08:00", "发给模型 接待", "x"),
      entry("2026-03-01T10:00:45+08:00", "模型返回 接待", " 已执行。 "),
      entry("2026-03-01T10:00:50+08:00", "发给模型 接待", "x"),
      entry("昨天", "模型返回 接待", "时间坏了"),
      entry("2026-03-01T10:01:00+08:00", "发给模型 接待", "x"),
      entry("2026-03-01T10:01:05+08:00", "模型返回 接待", "好的 "),  // the last one, flushed at the end
  };
  // Of seven reception prompts only two rounds yield a reply. The times are compared as instants,
  // 10:00:09+08:00 being 02:00:09Z, and the trailing space of the last reply is trimmed.
  EXPECT_THAT(finalReplies(trace), ElementsAre(FinalReply{at("2026-03-01T02:00:09Z"), "首页已改好。"},
                                               FinalReply{at("2026-03-01T02:01:05Z"), "好的"}));
  EXPECT_THAT(finalReplies({}), IsEmpty());
}

// Starts an App with a recording shell and one logged-in shop. The helpers open the store on their
// own and close it again, so the App finds the data on disk as it would after an earlier run.
class HistoryTest : public tevako::testing::RunDirTest {
 protected:
  void SetUp() override {
    // Chat rows hold a minute without an offset, while trace entries carry +08:00. Fixing the zone
    // makes row 10:05 and trace 10:05:40+08:00 meet on any machine.
    core::setLocalZoneForTesting("Asia/Shanghai");
    app = std::make_unique<App>();
    app->startup(shell);
    login("https://shop.example", "tok");
  }
  void TearDown() override {
    // The App goes first, while the test zone is still in force.
    app.reset();
    core::setLocalZoneForTesting("");
  }
  void login(const std::string& origin, const std::string& token) {
    // Starts from the current state so that fields not named here survive; the account list is
    // replaced by this single login.
    session::State st = app->snapshot();
    st.Origin = origin;
    st.Token = token;
    st.Username = "ann";
    st.Accounts = {{origin, token, "ann", {}}};
    app->installState(st);
  }
  // The folder of the current login, so it changes after login(). Empty, with a failed
  // expectation, when the store cannot be opened.
  std::string site() {
    auto store = app->files();
    EXPECT_THAT(store, IsOk());
    std::string root = store.ok() ? store->Root : "";
    if (store.ok()) (void)store->Close();
    return root;
  }
  // A login whose site folder cannot be made: a file holds its place.
  void siteWithoutStore() {
    // The login comes first because files() works on the current origin, whose folder is named
    // after the host.
    login("https://gone.example", "tok");
    tmp_.write("sites/gone.example", "not a folder");
    ASSERT_FALSE(app->files().ok());
  }
  // Role and minute are columns of the row, separate from whatever the JSON body says; the tests
  // use bodies that disagree or do not parse.
  void appendChat(const std::string& role, const std::string& minute, const std::string& body) {
    auto store = localfs::OpenDir(site());
    ASSERT_THAT(store, IsOk());
    ASSERT_THAT(store->AppendChat(role, minute, body), IsOk());
    (void)store->Close();
  }
  // The rows as stored, read past the App, to tell a change on disk from one made only in the
  // answer.
  std::vector<localfs::ChatRow> rows() {
    auto store = localfs::OpenDir(site());
    EXPECT_THAT(store, IsOk());
    auto list = store->ListChat();
    (void)store->Close();
    return list.ok() ? *list : std::vector<localfs::ChatRow>{};
  }
  void trace(const char* time, const char* title, const char* body) {
    // AppendEvent takes its time from the clock passed in, so a frozen one puts the entry at
    // exactly the given second.
    core::FixedClock clock(at(time));
    kernel::llm::AppendEvent(site(), title, body, "chat-1", "run-1", "", "", clock);
  }
  // Not a plain read: ChatHistory may import the legacy file and rewrite placeholders. Text and
  // reply are joined because the rows used here fill only one of the two.
  std::vector<std::string> replies() {
    auto h = app->ChatHistory();
    EXPECT_THAT(h, IsOk());
    std::vector<std::string> out;
    if (h.ok()) {
      for (const ChatRecord& r : *h) out.push_back(r.role + "@" + r.at + ":" + r.text + r.reply);
    }
    return out;
  }

  std::shared_ptr<testing::FakeShell> shell = std::make_shared<testing::FakeShell>();
  std::unique_ptr<App> app;
};

TEST_F(HistoryTest, RowsComeBackWithRoleAndTimeOfTheRowAndBrokenOnesLeftOut) {
  appendChat("user", "2026-03-01 10:05", R"({"role":"","text":"改首页","at":""})");
  // The body claims another role and year; the row's own columns must win.
  appendChat("agent", "2026-03-01 10:05",
             R"({"role":"user","at":"1999-01-01 00:00","reply":"改好了","questions":["还要吗？"],)"
             R"("tools":[{"name":"writefile","status":"done","line":"writefile：已写入"}],"turnId":"run-1"})");
  appendChat("agent", "2026-03-01 10:06", "不是 JSON");
  // Valid JSON, but the reply is a number where a string is needed, so this row is dropped like
  // the unparsable one above.
  appendChat("agent", "2026-03-01 10:07", R"({"reply":7})");
  appendChat("agent", "2026-03-01 10:08", R"({"reply":"最后"})");
  auto h = app->ChatHistory();
  ASSERT_THAT(h, IsOk());
  ASSERT_EQ(h->size(), 3u);
  EXPECT_EQ(toJson((*h)[0]), R"({"role":"user","text":"改首页","at":"2026-03-01 10:05"})");
  EXPECT_EQ(toJson((*h)[1]),
            R"({"role":"agent","at":"2026-03-01 10:05","reply":"改好了","questions":["还要吗？"],)"
            R"("tools":[{"name":"writefile","status":"done","line":"writefile：已写入"}],"turnId":"run-1"})");
  EXPECT_EQ((*h)[2].reply, "最后");
  // The page gets the list as JSON; nothing stored was changed.
  EXPECT_EQ(toJson(std::vector<ChatRecord>{}), "[]");
  // All five rows remain: the two unreadable ones are skipped in the answer, not deleted.
  EXPECT_EQ(rows().size(), 5u);
}

TEST_F(HistoryTest, WithoutASiteStoreAnEmptyHistoryAndAnEmptyTracePage) {
  siteWithoutStore();
  auto h = app->ChatHistory();
  // A missing store is an error from files(), yet the history and trace reads report success with
  // nothing in them.
  ASSERT_THAT(h, IsOk());
  EXPECT_THAT(*h, IsEmpty());
  auto page = app->ModelTracePage(0, 10);
  ASSERT_THAT(page, IsOk());
  EXPECT_EQ(toJson(*page), R"({"rows":[],"next":0})");
  auto first = app->ModelTrace();
  ASSERT_THAT(first, IsOk());
  EXPECT_THAT(*first, IsEmpty());
}

TEST_F(HistoryTest, ALegacyFileIsImportedOnceAndABrokenOneStaysForTheNextTry) {
  const std::filesystem::path file = std::filesystem::path(site()) / "logo" / "chat.json";
  ASSERT_THAT(core::makeDirs(file.parent_path()), IsOk());
  // Not a list of records: left in place, nothing imported.
  ASSERT_THAT(core::writeFile(file, R"([{"role":"user","text":"a","at":"2025-01-01 09:00"},3])"), IsOk());
  // One bad element, the 3, rejects the whole file, so even the good first record is not imported.
  // A partial import would bring that record in twice once the file is mended.
  EXPECT_THAT(replies(), IsEmpty());
  EXPECT_TRUE(std::filesystem::exists(file));
  ASSERT_THAT(core::writeFile(file, R"([{"role":"user","text":"a")"), IsOk());
  EXPECT_THAT(replies(), IsEmpty());
  EXPECT_TRUE(std::filesystem::exists(file));

  // Mended, it is imported in file order at the next read and renamed.
  ASSERT_THAT(core::writeFile(file, R"([{"role":"user","text":"改首页","at":"2025-01-01 09:00"},)"
                                    R"({"role":"agent","at":"2025-01-01 09:00","reply":"好了","changes":"首页",)"
                                    R"("preview":true},)"
                                    R"({"role":"user","text":"谢谢","at":"2025-01-01 09:02","extra":1}])"),
              IsOk());
  // Two records share the minute 09:00, so their order can only come from the file. The unknown
  // key "extra" does no harm.
  EXPECT_THAT(replies(), ElementsAre("user@2025-01-01 09:00:改首页", "agent@2025-01-01 09:00:好了",
                                     "user@2025-01-01 09:02:谢谢"));
  EXPECT_FALSE(std::filesystem::exists(file));
  // The renamed file keeps the original text, and its new name is what stops a second import.
  auto kept = core::readFile(file.string() + ".bak");
  ASSERT_THAT(kept, IsOk());
  EXPECT_THAT(*kept, ::testing::HasSubstr("谢谢"));
  std::vector<localfs::ChatRow> stored = rows();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[1].Body, R"({"role":"agent","at":"2025-01-01 09:00","reply":"好了","changes":"首页","preview":true})");

  // The next read finds no file and imports nothing again.
  EXPECT_EQ(replies().size(), 3u);
}

// A placeholder at minute M takes a final reply from five minutes before M up to one minute after
// it. Row 10:05 looks from 10:00:00 to 10:06:00, row 10:20 from 10:15:00 to 10:21:00. Each reply
// is given out once.
TEST_F(HistoryTest, PlaceholdersTakeTheFinalWordsOfTheirWindowOncePerFolderAndRun) {
  const std::string placeholder = R"({"role":"","at":"","reply":"已执行","turnId":"run-1"})";
  appendChat("user", "2026-03-01 10:05", R"({"role":"","text":"已执行","at":""})");  // user rows are left alone
  appendChat("agent", "2026-03-01 10:05", placeholder);
  // Spaces and a full stop around the word still make it a placeholder, and a missing turnId does
  // not prevent the repair.
  appendChat("agent", "2026-03-01 10:05", R"({"role":"","at":"","reply":" 已执行。 "})");
  appendChat("agent", "2026-03-01 10:05", placeholder);
  appendChat("agent", "2026-03-01 10:20", placeholder);
  // Without a readable minute there is no window, so this one must stay as it is.
  appendChat("agent", "坏时间", placeholder);
  appendChat("agent", "2026-03-01 10:05", R"({"role":"","at":"","reply":"原话"})");

  // The prompts between replies matter: without them successive replies would replace each other
  // and only the last would be final.
  trace("2026-03-01T09:59:00+08:00", "发给模型 接待", "x");
  trace("2026-03-01T09:59:59+08:00", "模型返回 接待", "早了一秒");  // before 10:00:00
  trace("2026-03-01T10:02:00+08:00", "发给模型 接待", "x");
  trace("2026-03-01T10:03:00+08:00", "模型返回 接待", "第一");
  trace("2026-03-01T10:05:00+08:00", "发给模型 接待", "x");
  trace("2026-03-01T10:05:40+08:00", "模型返回 接待", "第二");
  trace("2026-03-01T10:05:45+08:00", "发给模型 接待", "x");
  // A failure is no reply even though its title starts like one and names the reception agent; the
  // tool call below is ruled out by its text.
  trace("2026-03-01T10:05:50+08:00", "模型返回失败 接待", "第三");
  trace("2026-03-01T10:05:52+08:00", "发给模型 接待", "x");
  trace("2026-03-01T10:05:55+08:00", "模型返回 接待", "调用 writefile 网页/a.html");
  trace("2026-03-01T10:20:30+08:00", "发给模型 接待", "x");
  trace("2026-03-01T10:21:00+08:00", "模型返回 接待", "刚好一分钟");  // the window's last second
  trace("2026-03-01T10:30:00+08:00", "发给模型 接待", "x");

  // Window 10:05 holds two usable replies for three placeholders: the first row takes the later
  // one (10:05:40), the second the earlier (10:03:00), and the third finds none left.
  EXPECT_THAT(replies(), ElementsAre("user@2026-03-01 10:05:已执行", "agent@2026-03-01 10:05:第二",
                                     "agent@2026-03-01 10:05:第一", "agent@2026-03-01 10:05:已执行",
                                     "agent@2026-03-01 10:20:刚好一分钟", "agent@坏时间:已执行",
                                     "agent@2026-03-01 10:05:原话"));
  // The repair is written to disk and touches only the reply; the empty role and time in the body
  // stay empty.
  EXPECT_EQ(rows()[1].Body, R"({"role":"","at":"","reply":"第二","turnId":"run-1"})");

  // Rows and replies that come later wait for the next run of the program.
  appendChat("agent", "2026-03-01 11:00", placeholder);
  trace("2026-03-01T10:59:00+08:00", "发给模型 接待", "x");
  trace("2026-03-01T11:00:10+08:00", "模型返回 接待", "后来的");
  // The reply at 11:00:10 lies inside the row's window, so only the once-per-run rule keeps the
  // placeholder here.
  EXPECT_THAT(replies(), Contains("agent@2026-03-01 11:00:已执行"));
}

TEST_F(HistoryTest, TracePagesWalkBackFromTheNewestLine) {
  // All twelve entries share one timestamp, so the page order must come from their position in the
  // trace.
  for (int i = 0; i < 12; ++i) {
    trace("2026-03-01T10:00:00+08:00", "运行", ("第" + std::to_string(i)).c_str());
  }
  auto page = app->ModelTracePage(0, 10);
  ASSERT_THAT(page, IsOk());
  ASSERT_EQ(page->rows.size(), 10u);
  EXPECT_EQ(page->rows.front().Body, "第2");
  EXPECT_EQ(page->rows.back().Body, "第11");
  // The offset counts from the newest entry: 0 covers entries 2 to 11 and hands back 10, which
  // then covers 0 and 1. A next of 0 means nothing older is left.
  EXPECT_EQ(page->next, 10);
  auto older = app->ModelTracePage(10, 10);
  ASSERT_THAT(older, IsOk());
  ASSERT_EQ(older->rows.size(), 2u);
  EXPECT_EQ(older->rows[0].Body, "第0");
  EXPECT_EQ(older->next, 0);
  auto first = app->ModelTrace();
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(*first, page->rows);
  EXPECT_EQ(traceRowsJson({older->rows[0]}),
            R"([{"time":"2026-03-01T10:00:00+08:00","kind":"run","title":"运行","body":"第0",)"
            R"("session_id":"chat-1","run_id":"run-1"}])");
}

// Adds a CMS that holds a single quotation, which GET returns and PUT overwrites. The handlers run
// on the server's threads, hence the mutex around it.
class UndoTurnTest : public HistoryTest {
 protected:
  void SetUp() override {
    HistoryTest::SetUp();
    cms.on("GET", "/api/quotations/Q1", [this](const auto&, auto& res) {
      std::lock_guard lock(mu);
      res.set_content(quotation, "application/json");
    });
    cms.on("PUT", "/api/quotations/Q1", [this](const auto& req, auto& res) {
      std::lock_guard lock(mu);
      quotation = req.body;
      res.set_content(R"({"ok":true})", "application/json");
    });
    // Replaces the shop login made by the base SetUp, so the App's server calls reach the fake CMS
    // and site() now names its folder.
    login(cms.baseUrl(), "tok");
  }
  // A turn that wrote a page and changed a quotation on the CMS.
  void turn(const std::string& run) {
    auto store = localfs::OpenDir(site());
    ASSERT_THAT(store, IsOk());
    store->SessionID = "chat-1";
    // An earlier turn writes the first version, so undoing the later run has "old" to go back to.
    store->TurnID = "run-0";
    ASSERT_THAT(store->Write("网页/a.html", "old"), IsOk());
    store->TurnID = run;
    ASSERT_THAT(store->Write("网页/a.html", "new"), IsOk());
    (void)store->Close();
    ops::Step s;
    s.Kind = "api";
    s.Fn = "updatequotation";
    s.Resource = "Q1";
    s.Action = "write";
    // Records the quotation's body before and after the change; the undo needs the first to put it
    // back.
    ASSERT_THAT(ops::RecordStep(site(), "chat-1", run, "", "", s,
                                {{"before.body", R"({"title":"旧"})"}, {"written.body", R"({"title":"新"})"}}),
                IsOk());
    std::lock_guard lock(mu);
    // Set directly rather than by a PUT, so the CMS matches the recorded written body while its
    // request list stays empty for the tests to check.
    quotation = R"({"title":"新"})";
  }

  FakeServer cms;
  std::mutex mu;
  std::string quotation;  // guarded by mu
};

TEST_F(UndoTurnTest, TheKernelTakesTheTurnBackThroughTheShellsServerCall) {
  turn("run-7");
  // The runner is fetched before the undo and its publish flags are raised, so that the test can
  // see the undo clear them.
  auto runner = app->kernelRunner();
  ASSERT_THAT(runner, IsOk());
  (*runner)->tools.PageSaved = true;
  (*runner)->tools.PublishOK = true;
  (*runner)->State.Constraints.PublishOK = true;

  auto undo = app->UndoTurn(" run-7 ");
  ASSERT_THAT(undo, IsOk());
  // The spaces around the given id were trimmed, otherwise it would not match the recorded run.
  EXPECT_EQ(undo->turnId, "run-7");
  EXPECT_THAT(undo->files, ElementsAre("网页/a.html"));
  EXPECT_EQ(undo->message, "已撤回 1 处本地文件。已盖回：updatequotation Q1");
  EXPECT_EQ(*core::readFile(std::filesystem::path(site()) / "网页" / "a.html"), "old");
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(quotation, R"({"title":"旧"})");
  }
  // The write to the CMS carries the token of the current login.
  EXPECT_EQ(cms.requests().back().header("Authorization"), "Bearer tok");
  EXPECT_FALSE((*runner)->tools.PageSaved);
  EXPECT_FALSE((*runner)->tools.PublishOK);
  EXPECT_FALSE((*runner)->State.Constraints.PublishOK);
  EXPECT_THAT(shell->eventNames(), Contains("resources"));

  // Nothing left of that turn: no file, and the page reports nothing to undo.
  auto again = app->UndoTurn("run-7");
  ASSERT_THAT(again, IsOk());
  // Repeating an undo is not an error; it succeeds with an empty file list.
  EXPECT_THAT(again->files, IsEmpty());
  EXPECT_EQ(toJson(ChatUndo{"run-7", {}, "x"}), R"({"turnId":"run-7","files":[],"message":"x"})");
}

TEST_F(UndoTurnTest, RefusedWhileATurnRunsWithNothingUndone) {
  turn("run-7");
  // Claims the single chat slot as a running turn would. It is held until endChat below, and
  // UndoTurn must refuse in between.
  ASSERT_TRUE(app->beginChat().has_value());
  auto undo = app->UndoTurn("run-7");
  EXPECT_THAT(undo, HasMessage("上一轮对话正在执行中，请稍候或点击停止后再撤回"));
  app->endChat();
  EXPECT_EQ(*core::readFile(std::filesystem::path(site()) / "网页" / "a.html"), "new");
  // Holds because turn() never calls the CMS itself, so any request seen here would come from the
  // undo.
  EXPECT_THAT(cms.requests(), IsEmpty());
  EXPECT_THAT(shell->eventNames(), Not(Contains("resources")));
}

TEST_F(UndoTurnTest, WithoutASiteStoreTheStoresErrorComesBack) {
  siteWithoutStore();
  // Unlike the history read, an undo must not pass off a missing store as an empty success, and no
  // "resources" event may reach the page.
  EXPECT_FALSE(app->UndoTurn("run-1").ok());
  EXPECT_THAT(shell->eventNames(), Not(Contains("resources")));
}

}  // namespace
}  // namespace tevako::app
