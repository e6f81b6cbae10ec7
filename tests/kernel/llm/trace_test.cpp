#include "kernel/llm/trace.h"

#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tevako::kernel::llm {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tevako::testing::IsOk;

class LlmTrace : public tevako::testing::TempDirTest {
 protected:
  void SetUp() override { core::setLocalZoneForTesting("Asia/Shanghai"); }
  void TearDown() override { core::setLocalZoneForTesting(""); }

  std::string site() const { return tmp_.path().string(); }

  // A day file of the run log with `n` entries titled prefix1 … prefixN.
  void writeDay(std::string_view log, std::string_view day, int n, std::string_view prefix) {
    std::string text;
    for (int i = 1; i <= n; ++i) {
      ModelTrace t{"2024-01-01T00:00:00+08:00", "run", std::string(prefix) + std::to_string(i), "", "", "", "", ""};
      text += toJson(t) + "\n";
    }
    tmp_.write("logo/" + std::string(log) + "/" + std::string(day) + ".jsonl", text);
  }

  static std::vector<std::string> titles(const std::vector<ModelTrace>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.Title);
    return out;
  }
};

TEST_F(LlmTrace, KindRules) {
  struct Row {
    const char* title;
    const char* body;
    const char* kind;
  } rows[] = {
      {"工具返回 readfile", "失败：没有文件", "fail"},  {"  模型失败 local", "", "fail"},
      {"发给模型 reception", "x", "send"},               {" 模型返回 reception", "x", "reply"},
      {"工具熔断 writefile", "ok", "tool"},              {"上下文摘要 local", "", "run"},
      {"运行", " \n失败了", "fail"},                     {"", "", "run"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.title);
    EXPECT_EQ(TraceKind(row.title, row.body), row.kind);
  }
}

TEST_F(LlmTrace, AppendsMaskedLinesToTheDayFileOfTheirLog) {
  core::FixedClock clock(core::fromUnixNanos(1718000000LL * 1000000000));  // 2024-06-10 14:13:20 +08:00
  AppendEvent(site(), "发给模型 reception", "login password=abc&x=<1>", "s1", "run-1", "w-1", "", clock);
  AppendEvent(site(), "工具返回 readfile", "失败：没有", "", "", "", "", clock);
  AppendEvent(site(), "", "", "", "", "", "7", clock);
  AppendEvent("  ", "运行", "lost", "", "", "", "", clock);

  EXPECT_EQ(tmp_.read("logo/model/2024-06-10.jsonl"),
            R"({"time":"2024-06-10T14:13:20+08:00","kind":"send","title":"发给模型 reception",)"
            R"("body":"login password: \"******\"\u0026x=\u003c1\u003e","session_id":"s1","run_id":"run-1",)"
            R"("work_id":"w-1"})"
            "\n");
  EXPECT_EQ(tmp_.read("logo/run/2024-06-10.jsonl"),
            R"({"time":"2024-06-10T14:13:20+08:00","kind":"fail","title":"工具返回 readfile","body":"失败：没有"})"
            "\n"
            R"({"time":"2024-06-10T14:13:20+08:00","kind":"run","title":"","body":"","step":"7"})"
            "\n");
  struct stat st {};
  ASSERT_EQ(::stat((tmp_ / "logo/run/2024-06-10.jsonl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat((tmp_ / "logo/run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  clock.advance(std::chrono::hours(10));  // past local midnight
  AppendEvent(site(), "运行", "next day", "", "", "", "", clock);
  EXPECT_TRUE(tmp_.exists("logo/run/2024-06-11.jsonl"));
}

// What is sent to a model carries tool-call arguments, request bodies and
// headers as text, often JSON inside a JSON string: none of their secrets
// reaches the model log, and plain keys stay readable.
TEST_F(LlmTrace, SecretsInsideStringsAndHeadersAreMasked) {
  core::FixedClock clock(core::fromUnixNanos(1718000000LL * 1000000000));
  struct Row {
    const char* name;
    std::string body, secret;
  } rows[] = {
      {"password in a JSON string", R"(调用 http {"body":"{\"password\":\"hunter2\"}"})", "hunter2"},
      {"api_key in a JSON string", R"(调用 http {"body":"{\"api_key\":\"sk-live-77\",\"n\":1}"})", "sk-live-77"},
      {"blank in an escaped value", R"({"body":"{\"token\":\"two words\"}"})", "words"},
      {"twice nested", R"({"a":"{\"b\":\"{\\\"password\\\":\\\"deep-pw\\\"}\"}"})", "deep-pw"},
      {"aws secret", "aws_secret_access_key=wJalrXUtnFEMI", "wJalrXUtnFEMI"},
      {"vendor key header", "X-Service-Key: k-9137", "k-9137"},
      {"vendor key header in a string", R"({"headers":"Accept: */*\nX-Goog-Key: gk-5521\nX-B: 1"})", "gk-5521"},
      {"private key", R"({"private_key":"-----BEGIN PRIVATE KEY-----\nMIIEv0\n-----END PRIVATE KEY-----"})",
       "MIIEv0"},
      {"cookie header", "GET /a\nCookie: theme=dark; session=s-8841\nAccept: */*", "s-8841"},
      {"cookie in a string", R"({"headers":"Cookie: a=1; session=s-8842"})", "s-8842"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(tmp_ / "logo");
    AppendEvent(site(), "发给模型 reception", row.body, "", "", "", "", clock);
    std::string line = tmp_.read("logo/model/2024-06-10.jsonl");
    EXPECT_THAT(line, ::testing::HasSubstr("******"));
    EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr(row.secret)));
  }
  std::filesystem::remove_all(tmp_ / "logo");
  AppendEvent(site(), "发给模型 reception", R"({"max_tokens":800,"keyword":"k","monkey":"m","X-Trace":"t"})", "",
              "", "", "", clock);
  EXPECT_THAT(tmp_.read("logo/model/2024-06-10.jsonl"),
              ::testing::HasSubstr(R"(\"max_tokens\":800,\"keyword\":\"k\",\"monkey\":\"m\",\"X-Trace\":\"t\")"));
}

// The log goes inside the site only: a "logo" folder or a day file that is
// a link leading out takes no line.
TEST_F(LlmTrace, AppendsNothingThroughALinkLeadingOut) {
  core::FixedClock clock(core::fromUnixNanos(1718000000LL * 1000000000));
  tevako::testing::TempDir outside;
  outside.write("keep.txt", "mine\n");

  std::filesystem::create_directory_symlink(outside.path(), tmp_ / "logo");
  AppendEvent(site(), "运行", "through the folder", "", "", "", "", clock);
  AppendEvent(site(), "发给模型 x", "through the folder", "", "", "", "", clock);
  EXPECT_FALSE(outside.exists("run"));
  EXPECT_FALSE(outside.exists("model"));

  std::filesystem::remove(tmp_ / "logo");
  std::filesystem::create_directories(tmp_ / "logo/run");
  std::filesystem::create_symlink(outside / "keep.txt", tmp_ / "logo/run/2024-06-10.jsonl");
  AppendEvent(site(), "运行", "through the file", "", "", "", "", clock);
  EXPECT_EQ(outside.read("keep.txt"), "mine\n");
}

TEST_F(LlmTrace, ConcurrentAppendsNeverInterleave) {
  const std::string body(20000, 'x');  // well past one pipe-sized write
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) AppendEvent(site(), "运行 " + std::to_string(t), body, "", "", "", "");
    });
  }
  for (auto& th : threads) th.join();
  auto all = ReadTrace(site());
  ASSERT_THAT(all, IsOk());
  EXPECT_EQ(all->size(), 320u);
  for (const auto& e : *all) EXPECT_EQ(e.Body, body);
}

TEST_F(LlmTrace, ReadTraceSkipsDamageAndFillsKinds) {
  tmp_.write("logo/model.log", R"({"time":"t0","title":"模型返回 a","body":"old"})" "\n");
  tmp_.write("logo/model/2024-01-02.jsonl", R"({"time":"t2","kind":"send","title":"m2","body":""})");
  tmp_.write("logo/model/2024-01-01.jsonl",
             "\n{broken\n" R"({"TIME":"t1","Kind":"","title":"工具返回 x","body":"失败：y","extra":1})" "\n"
             R"({"time":5,"title":"wrong type"})" "\n[1]\n");
  tmp_.write("logo/run/2023-12-31.jsonl", R"({"time":"t3","kind":"run","title":"r","body":""})" "\r\n");
  tmp_.write("logo/run/notes.txt", "ignored");
  tmp_.write("logo/run/2024-01-01.jsonl", R"({"time":"t4","title":"运行","body":"x"})" "\n" +
                                              std::string(8 * 1024 * 1024, 'y') + "\n" +
                                              R"({"time":"t5","title":"运行","body":"z"})");
  auto all = ReadTrace(site());
  ASSERT_THAT(all, IsOk());
  EXPECT_THAT(titles(*all), ElementsAre("模型返回 a", "工具返回 x", "m2", "r", "运行", "运行"));
  EXPECT_EQ((*all)[0].Kind, "reply");
  EXPECT_EQ((*all)[1].Kind, "fail");
  EXPECT_EQ((*all)[1].Time, "t1");
  EXPECT_EQ((*all)[5].Body, "z");

  auto none = ReadTrace((tmp_ / "missing").string());
  ASSERT_THAT(none, IsOk());
  EXPECT_THAT(*none, IsEmpty());
}

TEST_F(LlmTrace, PagesWalkBackFromTheNewestLine) {
  writeDay("run", "2024-01-01", 5, "old");
  writeDay("run", "2024-01-02", 25, "new");
  tmp_.write("logo/model.log", R"({"time":"t","title":"never paged","body":""})" "\n");

  struct Row {
    int offset, limit;
    std::vector<std::string> titles;
    int next;
  } rows[] = {
      {0, 10, {"new16", "new17", "new18", "new19", "new20", "new21", "new22", "new23", "new24", "new25"}, 10},
      {10, 10, {"new6", "new7", "new8", "new9", "new10", "new11", "new12", "new13", "new14", "new15"}, 20},
      {20, 10, {"old1", "old2", "old3", "old4", "old5", "new1", "new2", "new3", "new4", "new5"}, 0},
      {-3, 0, {"new16", "new17", "new18", "new19", "new20", "new21", "new22", "new23", "new24", "new25"}, 10},
      {28, 5, {"old1", "old2"}, 0},
      {30, 10, {}, 0},
      {99, 10, {}, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.offset);
    auto page = ReadTracePage(site(), row.offset, row.limit);
    ASSERT_THAT(page, IsOk());
    EXPECT_EQ(titles(page->Entries), row.titles);
    EXPECT_EQ(page->Next, row.next);
  }
}

TEST_F(LlmTrace, DamagedLinesDoNotStallPaging) {
  writeDay("model", "2024-01-01", 3, "m");
  tmp_.write("logo/run/2024-01-01.jsonl", "bad1\nbad2\n\n");
  auto first = ReadTracePage(site(), 0, 2);
  ASSERT_THAT(first, IsOk());
  EXPECT_THAT(first->Entries, IsEmpty());
  EXPECT_EQ(first->Next, 2);
  auto second = ReadTracePage(site(), first->Next, 2);
  ASSERT_THAT(second, IsOk());
  EXPECT_THAT(titles(second->Entries), ElementsAre("m2", "m3"));
  EXPECT_EQ(second->Next, 4);

  auto empty = ReadTracePage((tmp_ / "nothing").string(), 0, 10);
  ASSERT_THAT(empty, IsOk());
  EXPECT_THAT(empty->Entries, IsEmpty());
  EXPECT_EQ(empty->Next, 0);
}

TEST_F(LlmTrace, PageReadsOnlyTheTailOfALongFile) {
  // 20,000 entries over several 64 KiB chunks; a page near the end must be
  // exact across chunk boundaries.
  writeDay("run", "2024-01-01", 20000, "e");
  auto page = ReadTracePage(site(), 1500, 3);
  ASSERT_THAT(page, IsOk());
  EXPECT_THAT(titles(page->Entries), ElementsAre("e18498", "e18499", "e18500"));
  EXPECT_EQ(page->Next, 1503);
}

}  // namespace
}  // namespace tevako::kernel::llm
