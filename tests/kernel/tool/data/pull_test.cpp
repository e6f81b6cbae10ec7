// Outside lists and detail fill, through a scripted pipeCallMCP.
#include "kernel/tool/data/pull.h"

#include <functional>
#include <thread>

#include <gtest/gtest.h>

namespace tevako::kernel::tool::data {
namespace {

using Cols = std::vector<std::string>;

// The calls the scripted hook saw and the answers it gives, one per call.
struct Script {
  // One entry per hook call, in call order: the tool name and the arguments it was sent.
  std::vector<std::pair<std::string, pipeArgs>> calls;
  // The call number starts at 1, because the hook records the call before it asks for the answer.
  // Clearing calls restarts the numbering.
  std::function<core::Result<std::string>(int call, const pipeArgs&)> answer;
};

// Fixture that swaps two process-wide settings, pipeCallMCP and pipeRetryWait, for a scripted hook
// and a 1 ms wait. Both must be undone after each test, since they outlive the fixture.
class PullTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = pipeRetryWait;
    pipeRetryWait = std::chrono::milliseconds(1);
    pipeCallMCP = [this](Env*, const std::string& name, const pipeArgs& args) -> core::Result<std::string> {
      // Recording comes first, so the size is already this call's number and a failing answer is
      // still counted.
      script_.calls.emplace_back(name, args);
      return script_.answer(static_cast<int>(script_.calls.size()), args);
    };
  }
  void TearDown() override {
    // The hook captures this fixture by pointer, so it must not stay installed once the fixture is
    // destroyed.
    pipeCallMCP = nullptr;
    pipeRetryWait = saved_;
  }

  // n rows {"k": "<from+i>"} as a JSON array text.
  static std::string rowsJSON(int from, int n) {
    // rowsJSON(50, 2) gives [{"k":"50"},{"k":"51"}], and n = 0 gives an empty array.
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += (i ? "," : "") + std::string("{\"k\":\"") + std::to_string(from + i) + "\"}";
    return out + "]";
  }

  Env env_;
  Script script_;
  std::chrono::milliseconds saved_{};
};

TEST_F(PullTest, PagesByPageNumberUntilTheTotal) {
  script_.answer = [](int call, const pipeArgs&) -> core::Result<std::string> {
    // Calls 1 and 2 give 50 rows each and call 3 gives 20, so 50 + 50 + 20 reaches the total of
    // 120 and no fourth call is due.
    int n = call < 3 ? 50 : 20;
    return R"({"list":)" + rowsJSON((call - 1) * 50, n) + R"(,"total":120})";
  };
  auto t = pipePullList(&env_, "mcp_x_list", R"({"page_size":50})");
  ASSERT_TRUE(t.ok()) << t.error().message();
  EXPECT_EQ(t->rows.size(), 120u);
  EXPECT_EQ(t->cols, (Cols{"k"}));
  ASSERT_EQ(script_.calls.size(), 3u);
  // The caller's arguments go out unchanged on the first call. The page number is added only from
  // the second call on, beside the caller's page_size.
  EXPECT_EQ(script_.calls[0].second, (pipeArgs{{"page_size", "50"}}));
  EXPECT_EQ(script_.calls[1].second, (pipeArgs{{"page", "2"}, {"page_size", "50"}}));
  EXPECT_EQ(script_.calls[2].second, (pipeArgs{{"page", "3"}, {"page_size", "50"}}));
  EXPECT_EQ(script_.calls[0].first, "mcp_x_list");
}

TEST_F(PullTest, PagesByOffsetWithTheAnswersRowCount) {
  script_.answer = [](int call, const pipeArgs&) -> core::Result<std::string> {
    // No page size is given here, so the step has to come from the rows received: 20 after the
    // first call, 40 after the second. The last 5 rows reach the total of 45.
    int n = call < 3 ? 20 : 5;
    return R"({"items":)" + rowsJSON((call - 1) * 20, n) + R"(,"total":45,"offset":)" + std::to_string((call - 1) * 20) + "}";
  };
  auto t = pipePullList(&env_, "mcp_x_list", "");
  ASSERT_TRUE(t.ok()) << t.error().message();
  EXPECT_EQ(t->rows.size(), 45u);
  ASSERT_EQ(script_.calls.size(), 3u);
  EXPECT_EQ(script_.calls[0].second, pipeArgs{});
  EXPECT_EQ(script_.calls[1].second, (pipeArgs{{"offset", "20"}}));
  EXPECT_EQ(script_.calls[2].second, (pipeArgs{{"offset", "40"}}));
}

TEST_F(PullTest, StopsOnHints) {
  struct Case {
    std::string answer;
    size_t calls;
  };
  // The script repeats the same answer for every call, so only a stop rule ends each pull. Page 1
  // of 1 stops, one row against a page_size of 10 counts as a short page, an outer has_more wins
  // over a nested one, and an empty list stops even when has_more is true. The last case never
  // signals an end and runs into the cap of 20 calls.
  const Case cases[] = {
      {R"({"data":{"list":[{"k":1}],"has_more":false}})", 1},
      {R"([{"k":1}])", 1},
      {R"({"items":[{"k":1}],"next_page":null})", 1},
      {R"({"page":1,"pages":1,"list":[{"k":1}]})", 1},
      {R"({"page":1,"page_size":10,"list":[{"k":1}]})", 1},
      {R"({"has_more":false,"data":{"has_more":true,"list":[{"k":1}]}})", 1},
      {R"({"list":[],"has_more":true})", 1},
      {R"({"list":[{"k":1}],"has_more":true})", 20},
  };
  for (const auto& c : cases) {
    script_.calls.clear();
    script_.answer = [&](int, const pipeArgs&) -> core::Result<std::string> { return c.answer; };
    auto t = pipePullList(&env_, "mcp_x", "");
    ASSERT_TRUE(t.ok()) << c.answer;
    EXPECT_EQ(script_.calls.size(), c.calls) << c.answer;
    // Each call adds one row, and equal rows are kept, so rows match calls. The case with an empty
    // list, found by its "[]", is the exception with 0 rows.
    EXPECT_EQ(t->rows.size(), c.answer.find("[]") == std::string::npos ? c.calls : 0u) << c.answer;
  }
}

TEST_F(PullTest, NextPageAndUnionOfColumns) {
  script_.answer = [](int call, const pipeArgs&) -> core::Result<std::string> {
    // The next_page value only says that more follows: it is 3 here, yet the second request asks
    // for page 2. The empty string in the second answer ends the pull.
    if (call == 1) return std::string(R"({"items":[{"b":1,"a":2}],"next_page":3})");
    return std::string(R"({"items":[{"c":1,"a":2}],"next_page":""})");
  };
  auto t = pipePullList(&env_, "mcp_x", "");
  ASSERT_TRUE(t.ok());
  ASSERT_EQ(script_.calls.size(), 2u);
  EXPECT_EQ(script_.calls[1].second, (pipeArgs{{"page", "2"}}));
  // Columns are joined in the order they are first seen, so c from the second page comes after b
  // and a.
  EXPECT_EQ(t->cols, (Cols{"b", "a", "c"}));
}

TEST_F(PullTest, RetriesOnceOnARateLimit) {
  script_.answer = [](int call, const pipeArgs&) -> core::Result<std::string> {
    // The mark is found in the error text, and the second, good answer then makes the pull succeed
    // without a trace of the first.
    if (call == 1) return core::Error("HTTP 429 Too Many Requests");
    return std::string(R"([{"k":1}])");
  };
  auto t = pipePullList(&env_, "mcp_x", "");
  ASSERT_TRUE(t.ok()) << t.error().message();
  EXPECT_EQ(script_.calls.size(), 2u);
  EXPECT_EQ(t->rows.size(), 1u);

  // Valid JSON holding 429 is an answer, not a rate limit.
  script_.calls.clear();
  script_.answer = [](int, const pipeArgs&) -> core::Result<std::string> { return std::string(R"([{"code":429}])"); };
  ASSERT_TRUE(pipePullList(&env_, "mcp_x", "").ok());
  EXPECT_EQ(script_.calls.size(), 1u);

  // Still limited: the short answer becomes the error; a long one "速率超限".
  script_.calls.clear();
  // This answer arrives as a successful call with plain text, so the limit must be recognised from
  // the text as well as from errors. Two calls show that there is a single retry.
  script_.answer = [](int, const pipeArgs&) -> core::Result<std::string> { return std::string("速率超限，请稍后"); };
  EXPECT_EQ(pipePullList(&env_, "mcp_x", "").error().message(), "速率超限，请稍后");
  EXPECT_EQ(script_.calls.size(), 2u);
  // The text is 104 characters long, too long to serve as the message, so the fixed short one
  // replaces it.
  script_.answer = [](int, const pipeArgs&) -> core::Result<std::string> { return "429 " + std::string(100, 'x'); };
  EXPECT_EQ(pipePullList(&env_, "mcp_x", "").error().message(), "速率超限");
  // When the retry fails with an error, that error's own text is passed on.
  script_.answer = [](int, const pipeArgs&) -> core::Result<std::string> { return core::Error("still 429"); };
  EXPECT_EQ(pipePullList(&env_, "mcp_x", "").error().message(), "still 429");

  // An error without a rate-limit mark is not retried.
  script_.calls.clear();
  script_.answer = [](int, const pipeArgs&) -> core::Result<std::string> { return core::Error("不是 MCP 工具：x"); };
  EXPECT_EQ(pipePullList(&env_, "x", "").error().message(), "不是 MCP 工具：x");
  EXPECT_EQ(script_.calls.size(), 1u);
}

TEST_F(PullTest, ACancelledTurnEndsTheWait) {
  // With an hour's wait, the test can finish quickly only if cancellation interrupts the wait.
  pipeRetryWait = std::chrono::hours(1);
  core::Context c = core::Context::background().withCancel();
  env_.Ctx = c;
  std::thread canceller;
  script_.answer = [&](int, const pipeArgs&) -> core::Result<std::string> {
    // The cancel comes from another thread, so it may land before or during the wait, and both
    // must end the pull. A second call would assign over a joinable thread, which terminates the
    // program.
    canceller = std::thread([c] { c.cancel(); });
    return core::Error("429");
  };
  auto t = pipePullList(&env_, "mcp_x", "");
  // Join before the assertions: a failed ASSERT returns at once, and destroying a joinable thread
  // terminates the program.
  canceller.join();
  ASSERT_FALSE(t.ok());
  EXPECT_TRUE(t.error().is(core::kCanceled)) << t.error().message();
  EXPECT_EQ(script_.calls.size(), 1u);
}

TEST_F(PullTest, AnyFailureReturnsNoRows) {
  script_.answer = [](int call, const pipeArgs&) -> core::Result<std::string> {
    // Two good pages come first, so the failure on the third shows that rows already gathered are
    // not returned as a partial table.
    if (call == 3) return std::string("<html>oops</html>");
    return std::string(R"({"list":[{"k":1}],"has_more":true})");
  };
  auto t = pipePullList(&env_, "mcp_x", "");
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().message(), "外部列表第 3 次返回不是表格");

  // The calls list still holds the three earlier entries, yet the message says call 1: the number
  // in it is counted per pull.
  script_.answer = [](int, const pipeArgs&) -> core::Result<std::string> { return std::string(""); };
  EXPECT_EQ(pipePullList(&env_, "mcp_x", "").error().message(), "外部列表第 1 次返回不是表格");

  // A null environment and, below, an unset hook both come back as errors instead of a crash.
  EXPECT_EQ(pipePullList(nullptr, "mcp_x", "").error().message(), "没有执行环境");
  pipeCallMCP = nullptr;
  EXPECT_FALSE(pipePullList(&env_, "mcp_x", "").ok());
}

TEST(PipeListArgs, ReadsAnObjectOfTexts) {
  auto a = parsePipeListArgs(R"( {"o":{"b":1,"a":[2]},"n":1.50,"t":true,"z":null,"s":" x "} )");
  ASSERT_TRUE(a.ok());
  // Numbers keep their source text, so 1.50 stays "1.50". Nested values become JSON with sorted
  // keys, null becomes an empty text, and strings are trimmed.
  EXPECT_EQ(*a, (pipeArgs{{"o", R"({"a":[2],"b":1})"}, {"n", "1.50"}, {"t", "true"}, {"z", ""}, {"s", "x"}}));
  EXPECT_EQ(*parsePipeListArgs("  "), pipeArgs{});
  // Blank text means no arguments, but an array, broken JSON and query-style text all get the same
  // error.
  for (const char* bad : {"[1]", "{bad", "page=1"}) {
    auto r = parsePipeListArgs(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message(), "校验未过：list_args 须是 JSON 对象。调整：例如 {\"page_size\":50}。留空表示不带参数");
  }
}

TEST(PipeHints, ReadsPagingHints) {
  // Outer hints win over those in meta, so count 7 beats total 9. The page is accepted as a
  // string, and perPage 0 still counts as read, so limit 5 is ignored.
  auto h = sniffPipePage(R"({"pageNum":"2","perPage":0,"limit":5,"count":7,"meta":{"total":9,"pages":3,"skip":4}})");
  EXPECT_TRUE(h.seen);
  EXPECT_EQ(h.page, 2);
  EXPECT_EQ(h.pageKey, "pageNum");
  EXPECT_EQ(h.pageSize, 0);  // the first readable size was 0
  EXPECT_EQ(h.total, 7);
  EXPECT_EQ(h.pages, 3);
  EXPECT_EQ(h.offset, 4);
  EXPECT_EQ(h.offsetKey, "skip");

  // Unlike the page size above, a total of 0 does not settle the matter: the nested "12" replaces
  // it. The word YES is read without regard to case.
  auto z = sniffPipePage(R"({"total":0,"data":{"total":"12","hasNext":"YES"}})");
  EXPECT_EQ(z.total, 12);
  EXPECT_EQ(z.more, 1);
  EXPECT_EQ(sniffPipePage("[1,2]"), pipePageHint{});
  EXPECT_EQ(sniffPipePage("nope"), pipePageHint{});

  struct Case {
    const char* value;
    std::optional<int64_t> asInt;
    std::optional<bool> asBool;
  };
  // Bare numbers are cut toward zero, so -2.9 gives -2, while a string must hold a whole number:
  // "1.5" gives none. Only 0, 1 and words such as true or yes read as a bool; 100 does not.
  const Case cases[] = {
      {"2.9", 2, std::nullopt}, {"1e2", 100, std::nullopt}, {"-2.9", -2, std::nullopt}, {"0", 0, false},
      {"1", 1, true},           {"1.0", 1, true},            {"\" 12 \"", 12, std::nullopt}, {"\"1.5\"", std::nullopt, std::nullopt},
      {"\"Yes\"", std::nullopt, true}, {"\"0\"", 0, false},  {"true", std::nullopt, true},   {"null", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = core::json::parseValue(c.value);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(pipeAsInt(*v), c.asInt) << c.value;
    EXPECT_EQ(pipeAsBool(*v), c.asBool) << c.value;
  }
}

TEST_F(PullTest, FillsBlankCellsFromOneDetailCallPerRow) {
  // Row 0 has both needed cells, row 1 lacks stock, row 2 has a blank key, row 3 has a key the
  // script rejects, and row 4 repeats row 1's key with nothing else set.
  pipeRows rows(5);
  rows[0].set("sku", "A");
  rows[0].set("price", "1");
  rows[0].set("stock", "2");
  rows[1].set("sku", "B");
  rows[1].set("name", "Y");
  rows[1].set("price", "3");
  rows[2].set("sku", " ");
  rows[3].set("sku", "C");
  rows[4].set("sku", "B");
  script_.answer = [](int, const pipeArgs& args) -> core::Result<std::string> {
    const std::string& k = args.at("sku");
    if (k == "B") return std::string(R"({"code":0,"data":{"price":"12.5","name":"X","stock":null,"extra":7}})");
    return core::Error("no such sku");
  };
  // The tool and key names are padded on purpose; the recorded call below shows them trimmed.
  auto f = pipeFill(&env_, rows, {"sku", "name", "price"}, " mcp_detail ", " sku ", {"price", "stock"});
  ASSERT_TRUE(f.ok()) << f.error().message();
  // Rows 1 and 4 count as filled although the detail's stock is null and leaves that cell empty.
  EXPECT_EQ(f->filled, 2);
  EXPECT_EQ(f->failed, (Cols{"（空）", "C"}));
  EXPECT_EQ(f->cols, (Cols{"sku", "name", "price", "stock", "extra"}));
  // Only blank cells take detail values: name Y and price 3 survive the detail's X and 12.5.
  EXPECT_EQ(rows[1].cells, (pipeRow{{{"sku", "B"}, {"name", "Y"}, {"price", "3"}, {"stock", ""}, {"extra", "7"}}}.cells));
  EXPECT_EQ(rows[4].at("price"), "12.5");
  EXPECT_EQ(rows[4].at("name"), "X");
  // The calls are for B, C and B again, so a repeated key is asked for once per row.
  ASSERT_EQ(script_.calls.size(), 3u);  // A is complete, the blank key makes no call
  EXPECT_EQ(script_.calls[0], (std::pair<std::string, pipeArgs>{"mcp_detail", {{"sku", "B"}}}));

  auto noKey = pipeFill(&env_, rows, {}, "mcp_detail", " ", {});
  EXPECT_EQ(noKey.error().message(),
            "校验未过：datapipe 的 fill 需要 key。调整：key 填用来补详情的字段名，例如 sku_code。调用详情工具时把该字段的值作为同名参数传入");
  // A blank tool name turns filling off, so the missing key is no error and the columns come back
  // as given.
  auto noFill = pipeFill(&env_, rows, {"sku"}, "  ", "", {});
  ASSERT_TRUE(noFill.ok());
  EXPECT_EQ(noFill->cols, (Cols{"sku"}));
}

TEST(PipeDetail, ReadsTheDetailObject) {
  struct Case {
    const char* text;
    std::string cells;  // "k=v;" in key order, or the error
  };
  // An array gives its first object, and an empty result is passed over for item. When data is
  // null the outer object itself is the detail, with data as an empty cell.
  const Case cases[] = {
      {R"({"data":{"price":"12.5","name":"X"}})", "name=X;price=12.5;"},
      {R"([{"price":1},{"price":2}])", "price=1;"},
      {R"({"result":[],"item":{"a":1}})", "a=1;"},
      {R"({"code":0,"data":null,"msg":"ok","price":3})", "code=0;data=;msg=ok;price=3;"},
      {"[]", "详情不是单条对象"},
      {"[5]", "详情不是单条对象"},
      {"oops", "详情不是 JSON 对象"},
      {"\"x\"", "详情不是 JSON 对象"},
  };
  for (const auto& c : cases) {
    auto d = pipeDetailFields(c.text);
    std::string got;
    if (d.ok()) {
      for (const auto& [k, v] : d->rows[0].cells) got += k + "=" + v + ";";
    } else {
      got = d.error().message();
    }
    EXPECT_EQ(got, c.cells) << c.text;
  }
}

}  // namespace
}  // namespace tevako::kernel::tool::data
