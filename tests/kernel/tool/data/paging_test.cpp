// List paging against a recording ServerExec and a scripted outside call,
// and the read replay on a real Env.
#include "kernel/tool/data/paging.h"

#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/tool/data/replay.h"
#include "kernel/tool/data/table.h"
#include "support/matchers.h"

namespace tevako::kernel::tool::data {
namespace {

namespace json = core::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// Item i of the fake list: an id beyond 2^53 and a price written "1.50",
// both of which a trip through a double would change.
std::string item(int i) {
  // 9007199254740993 is 2^53 + 1, the first whole number a double can't hold. The LL suffix keeps
  // the sum in 64 bits where long is shorter.
  return R"({"price":1.50,"id":)" + std::to_string(9007199254740993LL + i) + R"(,"name":"p)" + std::to_string(i) + "\"}";
}

// Items [from, to) as a JSON array.
std::string items(int from, int to) {
  // An empty range gives [], which is what a page past the end of the list serves.
  std::string out = "[";
  for (int i = from; i < to; ++i) out += (i > from ? "," : "") + item(i);
  return out + "]";
}

// A CMS list of `count` items served in pages; records every request.
struct FakeList {
  // With pages of 100 this makes two full pages and a short one of 30.
  int count = 230;
  bool withTotal = true;
  // Replaces the answer of one page number.
  std::map<int, core::Result<std::string>> override;
  // Filled by the function from exec() and not by page(), so a test can build its first answer
  // with page() without it counting as a request.
  std::vector<APIRequest> seen;

  // An absent query, an absent key and an empty value all read as an empty string.
  static std::string query(const APIRequest& r, const std::string& k) {
    if (!r.Query) return "";
    auto it = r.Query->find(k);
    return it == r.Query->end() ? "" : it->second;
  }

  // An entry in override wins over the computed page. Both bounds are capped at count: page 3 of
  // 100 covers items 200 to 230, and page 4 is empty.
  core::Result<std::string> page(int number, int size) {
    if (auto it = override.find(number); it != override.end()) return it->second;
    int from = std::min(count, (number - 1) * size), to = std::min(count, number * size);
    std::string out = R"({"code":0,"list":)" + items(from, to);
    if (withTotal) out += R"(,"total":)" + std::to_string(count);
    return out + "}";
  }

  // The returned function holds a pointer to this object, so the FakeList has to stay in place for
  // as long as the function may be called.
  ServerExecFn exec() {
    return [this](const core::Context&, const APIRequest& r) -> core::Result<std::string> {
      seen.push_back(r);
      std::string size = query(r, "page_size");
      // A request without page_size is served 100 items. Each request must carry a page, because
      // std::stoi throws on an empty string.
      return page(std::stoi(query(r, "page")), size.empty() ? 100 : std::stoi(size));
    };
  }
  std::vector<std::string> pages() const {
    std::vector<std::string> out;
    for (const auto& r : seen) out.push_back(query(r, "page"));
    return out;
  }
};

// The table row that makes a function count as paged. PageMax is the part tests vary: 0 stands for
// a function that has no pages.
apiFn pagedRow(int max = 100) {
  apiFn row;
  row.Name = "listpages";
  row.Method = "GET";
  row.Path = "/pages";
  row.PageMax = max;
  return row;
}

APIRequest listRequest(std::map<std::string, std::string> query = {}) {
  APIRequest r;
  r.Method = "GET";
  r.Path = "/pages";
  r.Query = std::move(query);
  return r;
}

// The items of a stitched answer (under `where`) and its top-level total.
struct Stitched {
  size_t items = 0;
  std::string total;
  std::string firstID, lastID, firstPrice;
};
// Takes a stitched answer apart for the checks. The function returns a value, so it can't use
// ASSERT macros; it records a failure and returns an empty result instead.
Stitched read(const std::string& text, const std::string& where = "list") {
  auto v = json::parseValue(text);
  EXPECT_TRUE(v.ok()) << text;
  Stitched s;
  if (!v.ok()) return s;
  const json::Value* list = where == "data.list" ? v->find("data")->find("list") : v->find(where);
  if (list == nullptr || !list->isArray()) {
    ADD_FAILURE() << "no list under " << where << ": " << text;
    return s;
  }
  s.items = list->asArray().size();
  // The total sits beside the list: inside data for data.list, at the top level for the other
  // shapes.
  const json::Value* owner = where == "data.list" ? v->find("data") : &*v;
  if (const json::Value* t = owner->find("total")) s.total = json::write(*t);
  if (s.items > 0) {
    s.firstID = json::write(*list->asArray().front().find("id"));
    s.lastID = json::write(*list->asArray().back().find("id"));
    s.firstPrice = json::write(*list->asArray().front().find("price"));
  }
  return s;
}

class DrainPagedListTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.ServerExec = fake_.exec(); }

  // Hands over the answer already in hand as first, and r as the request that produced it. The
  // tests rely on that pairing, since the page number and size are taken from r.
  core::Result<std::string> drain(const std::string& first, const APIRequest& r = listRequest(), int max = 100) {
    return drainPagedList(&env_, core::Context::background(), first, pagedRow(max), r);
  }

  Env env_;
  FakeList fake_;
};

TEST_F(DrainPagedListTest, FetchesTheRestUpToTheTotalKeepingNumbersExact) {
  auto out = drain(*fake_.page(1, 100));
  ASSERT_THAT(out, IsOk());
  // Page 1 is in hand, so two requests complete the list: 100 + 100 + 30 = 230.
  EXPECT_THAT(fake_.pages(), ElementsAre("2", "3"));
  EXPECT_EQ(FakeList::query(fake_.seen[0], "page_size"), "");  // the request's own query, page aside
  Stitched s = read(*out);
  EXPECT_EQ(s.items, 230u);
  EXPECT_EQ(s.total, "230");
  EXPECT_EQ(s.firstID, "9007199254740993");
  // The first id plus 229, exact to the last digit.
  EXPECT_EQ(s.lastID, "9007199254741222");
  EXPECT_EQ(s.firstPrice, "1.50");
  // Keys come out sorted, the answer's other members stay.
  EXPECT_EQ(out->substr(0, 30), R"({"code":0,"list":[{"id":900719)");
}

TEST_F(DrainPagedListTest, WithoutATotalStopsAtTheShortPage) {
  fake_.withTotal = false;
  auto out = drain(*fake_.page(1, 100));
  ASSERT_THAT(out, IsOk());
  // Page 3 brings 30 items where 100 were possible, which marks the end without a fourth request.
  EXPECT_THAT(fake_.pages(), ElementsAre("2", "3"));
  Stitched s = read(*out);
  EXPECT_EQ(s.items, 230u);
  // No page declared a total, so the number of gathered items is written.
  EXPECT_EQ(s.total, "230");
}

TEST_F(DrainPagedListTest, ALaterPageRequestGathersFromPageOneWithTheAskedSize) {
  auto out = drain(*fake_.page(3, 50), listRequest({{"page", "3"}, {"page_size", " 50 "}}));
  ASSERT_THAT(out, IsOk());
  // The page in hand is from the middle, so gathering starts over and page 3 is fetched again.
  // With 50 to a page, 230 items take five pages, the last holding 30.
  EXPECT_THAT(fake_.pages(), ElementsAre("1", "2", "3", "4", "5"));
  Stitched s = read(*out);
  EXPECT_EQ(s.items, 230u);
  EXPECT_EQ(s.firstID, "9007199254740993");
}

TEST_F(DrainPagedListTest, StopsAfterFiftyPages) {
  // Far more items than the page limit allows, and no total, so the limit is the only thing that
  // can end the loop.
  fake_.count = 100000;
  fake_.withTotal = false;
  auto out = drain(*fake_.page(1, 10), listRequest({{"page_size", "10"}}));
  ASSERT_THAT(out, IsOk());
  // The first answer counts as one of the fifty pages, which leaves 49 requests and 50 × 10 = 500
  // items.
  EXPECT_EQ(fake_.seen.size(), 49u);
  EXPECT_EQ(FakeList::query(fake_.seen.back(), "page"), "50");
  EXPECT_EQ(read(*out).items, 500u);
}

TEST_F(DrainPagedListTest, ALaterPageThatFailsKeepsWhatWasGathered) {
  struct Case {
    std::string name;
    core::Result<std::string> page3;
  };
  // An error, unreadable text, an empty body and an empty list are treated alike: gathering stops
  // there and the call still succeeds.
  const Case cases[] = {
      {"transport error", core::Error("请求超时")},
      {"not JSON", std::string("<html>502</html>")},
      {"empty body", std::string("")},
      {"empty list", std::string(R"({"list":[],"total":230})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake is shared by the cases, so the record has to be emptied for the page check to hold.
    fake_.seen.clear();
    fake_.override = {{3, c.page3}};
    auto out = drain(*fake_.page(1, 100));
    ASSERT_THAT(out, IsOk());
    EXPECT_THAT(fake_.pages(), ElementsAre("2", "3"));
    Stitched s = read(*out);
    EXPECT_EQ(s.items, 200u);
    // The declared total stays although 200 items were gathered, so the answer itself shows that
    // it is incomplete.
    EXPECT_EQ(s.total, "230");
  }
}

TEST_F(DrainPagedListTest, AFailedPageOneRefetchReturnsItsError) {
  // Asking for page 2 forces a new fetch of page 1. Nothing has been gathered when it fails, so
  // the error is returned and page 2 is not passed off as the list.
  fake_.override = {{1, core::Error("连接被拒绝")}};
  auto out = drain(*fake_.page(2, 100), listRequest({{"page", "2"}}));
  EXPECT_THAT(out, HasMessage("连接被拒绝"));
  EXPECT_THAT(fake_.pages(), ElementsAre("1"));

  // A page 1 that is no list is handed back as it came.
  fake_.seen.clear();
  fake_.override = {{1, std::string(R"({"code":500,"msg":"忙"})")}};
  out = drain(*fake_.page(2, 100), listRequest({{"page", "2"}}));
  ASSERT_THAT(out, IsOk());
  EXPECT_EQ(*out, R"({"code":500,"msg":"忙"})");
}

TEST_F(DrainPagedListTest, AnswersTheFirstTextWhenThereIsNothingToPage) {
  const std::string first = *fake_.page(1, 100);
  EXPECT_EQ(*drain(first, listRequest(), 0), first);              // not a paged function
  EXPECT_EQ(*drain("no list here"), "no list here");              // not a list
  // Calls the function directly, as the helper passes the fixture's environment and this case
  // needs a null one.
  EXPECT_EQ(*drainPagedList(nullptr, core::Context::background(), first, pagedRow(), listRequest()), first);
  env_.ServerExec = nullptr;
  EXPECT_EQ(*drain(first), first);
  EXPECT_TRUE(fake_.seen.empty());
}

TEST_F(DrainPagedListTest, OtherShapesGetTheirTotalWritten) {
  struct Case {
    std::string name, where, first, later;
  };
  // Here the first answer holds 2 of 3 items, and the page_size of 2 makes the missing one page 2.
  // A list under data gets a total at the top level beside its count; a list under data.list gets
  // it inside data.
  const Case cases[] = {
      {"data counted with count", "data", R"({"data":)" + items(0, 2) + R"(,"count":3})",
       R"({"data":)" + items(2, 3) + R"(,"count":3})"},
      {"data.list", "data.list", R"({"data":{"list":)" + items(0, 2) + R"(,"total":3}})",
       R"({"data":{"list":)" + items(2, 3) + R"(,"total":3}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.seen.clear();
    fake_.override = {{2, c.later}};
    auto out = drain(c.first, listRequest({{"page_size", "2"}}));
    ASSERT_THAT(out, IsOk());
    Stitched s = read(*out, c.where);
    EXPECT_EQ(s.items, 3u);
    EXPECT_EQ(s.total, "3");
    EXPECT_EQ(s.lastID, "9007199254740995");
  }
}

TEST(StitchListTest, Shapes) {
  struct Case {
    std::string name, where, object;
    std::string want;
  };
  const Case cases[] = {
      {"root", "root", "", R"([{"a":1,"b":2},3])"},
      {"list", "list", R"({"z":1,"list":[],"total":0})", R"({"list":[{"a":1,"b":2},3],"total":7,"z":1})"},
      {"data with count", "data", R"({"data":[],"count":7})", R"({"count":7,"data":[{"a":1,"b":2},3],"total":7})"},
      {"data.list", "data.list", R"({"data":{"list":[],"x":true}})",
       R"({"data":{"list":[{"a":1,"b":2},3],"total":7,"x":true}})"},
      {"data.list without an object", "data.list", R"({"data":[1]})", R"({"data":{"list":[{"a":1,"b":2},3],"total":7}})"},
      {"no object", "list", "", R"([{"a":1,"b":2},3])"},
      {"object that is none", "list", "[1]", R"({"total":7,"list":[]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<json::Value> object;
    // An empty text leaves the object unset, which reaches stitchList as a null pointer; the first
    // case and the one without an object use this.
    if (!c.object.empty()) object = *json::parseValue(c.object);
    // Parsed anew for each case, because the call moves the items out. Its keys are in the order
    // b, a, so the expected texts also show that keys are sorted.
    auto list = json::parseValue(R"([{"b":2,"a":1},3])");
    EXPECT_EQ(stitchList(c.where, object ? &*object : nullptr, std::move(list->asArray()), 7), c.want);
  }
}

// A scripted outside list call that records what it was asked.
struct ScriptedCall {
  std::vector<llm::ToolCall> calls;
  std::function<core::Result<std::string>(const llm::ToolCall&)> answer;

  ListCallFn fn() {
    return [this](const llm::ToolCall& c) {
      calls.push_back(c);
      return answer(c);
    };
  }
};

TEST(DrainMCPPagedTest, AnswersUnchangedWhenThereIsNoReasonToPage) {
  ScriptedCall script;
  script.answer = [](const llm::ToolCall&) -> core::Result<std::string> { return std::string("[]"); };
  const std::string twenty = R"({"list":)" + items(0, 20) + "}";
  // None of these may cause a call: the first two give no sign of further items, the third already
  // holds its total of 3, and the last can't be read as a list.
  const std::string cases[] = {
      items(0, 20),                                          // a bare array
      twenty,                                                // no total, no hint
      R"({"list":)" + items(0, 3) + R"(,"total":3,"page":1})",  // total already in hand
      "not json",
  };
  for (const std::string& first : cases) {
    SCOPED_TRACE(first.substr(0, 40));
    EXPECT_EQ(drainMCPPaged(first, "mcp_shop_list", {}, script.fn()), first);
  }
  EXPECT_EQ(drainMCPPaged(twenty, "mcp_shop_list", {}, nullptr), twenty);
  EXPECT_TRUE(script.calls.empty());
}

TEST(DrainMCPPagedTest, APagesHintDrainsAndTheObjectCarriesThePaging) {
  ScriptedCall script;
  script.answer = [](const llm::ToolCall& c) -> core::Result<std::string> {
    int n = std::stoi(c.Args.at("page"));
    // Serves 20 items per page from a list of 50, so page 3 holds 10. There is a page count but no
    // total, which makes pages the one hint to go on.
    return R"({"list":)" + items((n - 1) * 20, std::min(50, n * 20)) + R"(,"pages":3})";
  };
  const std::string first = R"({"list":)" + items(0, 20) + R"(,"pages":3})";
  std::string out = drainMCPPaged(first, "mcp_shop_list", {{"q", "鞋"}}, script.fn());
  ASSERT_EQ(script.calls.size(), 2u);
  EXPECT_EQ(script.calls[0].ID, "");
  EXPECT_EQ(script.calls[0].Name, "mcp_shop_list");
  // No size was asked for, so the 20 items of the first answer become the page size. The caller's
  // own argument q goes along with each request.
  EXPECT_EQ(script.calls[0].Args, (std::map<std::string, std::string>{{"page", "2"}, {"page_size", "20"}, {"q", "鞋"}}));
  EXPECT_EQ(script.calls[1].Args.at("page"), "3");
  Stitched s = read(out);
  EXPECT_EQ(s.items, 50u);
  // Without a declared total, the gathered number is written: 20 + 20 + 10.
  EXPECT_EQ(s.total, "50");
  EXPECT_EQ(s.lastID, "9007199254741042");
  auto v = json::parseValue(out);
  // The stitched object describes itself as starting at page 1, with the size used for the
  // requests.
  EXPECT_EQ(json::write(*v->find("page")), "1");
  EXPECT_EQ(json::write(*v->find("page_size")), "20");
  EXPECT_EQ(json::write(*v->find("pages")), "3");
}

TEST(DrainMCPPagedTest, ALaterFirstPageStartsOverUnderItsOwnPageKey) {
  ScriptedCall script;
  script.answer = [](const llm::ToolCall& c) -> core::Result<std::string> {
    int n = std::stoi(c.Args.at("pageNo"));
    // Fails on the fourth page, in the middle of a list that would need ten pages for its 95
    // items.
    if (n == 4) return core::Error("MCP Server 返回 HTTP 500");
    return R"({"data":{"list":)" + items((n - 1) * 10, n * 10) + R"(,"pageNo":)" + std::to_string(n) +
           R"(,"pageSize":10,"total":95}})";
  };
  const std::string first = R"({"data":{"list":)" + items(20, 30) + R"(,"pageNo":3,"pageSize":10,"total":95}})";
  std::string out = drainMCPPaged(first, "mcp_erp_orders", {{"pageNo", "3"}}, script.fn());
  ASSERT_EQ(script.calls.size(), 4u);
  // The answer counts its pages under pageNo, so that name is used for the requests, while the
  // size is sent as page_size.
  EXPECT_EQ(script.calls[0].Args.at("pageNo"), "1");
  EXPECT_EQ(script.calls[0].Args.at("page_size"), "10");
  EXPECT_EQ(script.calls[3].Args.at("pageNo"), "4");
  // Page 4 failed: pages 1 to 3 are kept, the declared total stays.
  Stitched s = read(out, "data.list");
  // Items 20 to 30 of the first answer are not added again: gathering restarted at page 1, and the
  // three pages give 30.
  EXPECT_EQ(s.items, 30u);
  EXPECT_EQ(s.total, "95");
  EXPECT_EQ(s.firstID, "9007199254740993");
}

TEST(DrainMCPPagedTest, AFailingPageOneKeepsTheFirstAnswer) {
  ScriptedCall script;
  const std::string first = R"({"list":)" + items(20, 30) + R"(,"page":3,"page_size":10,"total":95})";
  // An error, a blank text and an object without a list. Unlike drainPagedList, which returns the
  // error or the odd page 1, this function falls back to the answer it was given.
  for (core::Result<std::string> page1 : {core::Result<std::string>(core::Error("断开")),
                                          core::Result<std::string>(std::string("  ")),
                                          core::Result<std::string>(std::string("{\"msg\":\"x\"}"))}) {
    script.answer = [&](const llm::ToolCall&) { return page1; };
    EXPECT_EQ(drainMCPPaged(first, "mcp_x", {}, script.fn()), first);
  }
}

TEST(DrainMCPPagedTest, TheEnvironmentsCallIsThePipeHook) {
  const std::string first = R"({"list":)" + items(0, 2) + R"(,"total":3})";
  llm::ToolCall call{"call_1", "mcp_shop_list", {{"q", "x"}}};
  EXPECT_EQ(DrainMCPPaged(nullptr, call, first), first);

  Env env;
  std::vector<pipeArgs> seen;
  pipeCallMCP = [&](Env* e, const std::string& name, const pipeArgs& args) -> core::Result<std::string> {
    EXPECT_EQ(e, &env);
    EXPECT_EQ(name, "mcp_shop_list");
    seen.push_back(args);
    return R"({"list":)" + items(2, 3) + R"(,"total":3})";
  };
  std::string out = DrainMCPPaged(&env, call, first);
  // No fixture resets the hook here, and the lambda refers to locals of this test, so it has to be
  // removed before they go out of scope.
  pipeCallMCP = nullptr;
  ASSERT_EQ(seen.size(), 1u);
  // Two items in hand of a total of 3 give a page size of 2 and page 2 as the next request.
  EXPECT_EQ(seen[0], (pipeArgs{{"page", "2"}, {"page_size", "2"}, {"q", "x"}}));
  EXPECT_EQ(read(out).items, 3u);
}

TEST(ReadReplayTest, Keys) {
  using Args = std::map<std::string, std::string>;
  struct Case {
    std::string name, tool;
    Args args;
    std::string want;
  };
  // The key is the trimmed tool name followed by a tab and name=value for each argument. Paging
  // arguments are left out in any case and with blanks around the name, so requests that differ
  // just in page share one key. B sorts before a because bytes are compared.
  const Case cases[] = {
      {"plain", " listpages ", {{"keyword", " 首页 "}}, "listpages\tkeyword=首页"},
      {"paging left out in any case", "listpages",
       {{"keyword", "首页"}, {"page", "2"}, {" Limit ", "5"}, {"PAGE_SIZE", "9"}}, "listpages\tkeyword=首页"},
      {"blank values left out", "listpages", {{"keyword", "首页"}, {"status", "  "}}, "listpages\tkeyword=首页"},
      {"byte order of keys", "f", {{"b", "2"}, {"B", "1"}, {"a", "3"}}, "f\tB=1\ta=3\tb=2"},
      {"no name", "  ", {{"keyword", "x"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReplayKey(c.tool, c.args), c.want);
  }
}

TEST(ReadReplayTest, HitsOnlyWhatWasSavedWithText) {
  Env env;
  const std::string key = ReplayKey("listpages", {{"keyword", "首页"}});
  EXPECT_FALSE(HitReadReplay(&env, key).has_value());
  SaveReadReplay(&env, key, "共 3 条");
  // The next three saves must leave no trace: an empty key, a text of blanks and a null
  // environment.
  SaveReadReplay(&env, "", "x");
  SaveReadReplay(&env, "listdocs", " \n ");
  SaveReadReplay(nullptr, key, "y");
  EXPECT_EQ(HitReadReplay(&env, key), std::optional<std::string>("共 3 条"));
  EXPECT_EQ(env.readReplay.size(), 1u);

  // Written straight into the map, since SaveReadReplay would not store a blank text.
  env.readReplay["listdocs"] = "  ";  // a stored blank text is never a hit
  EXPECT_FALSE(HitReadReplay(&env, "listdocs").has_value());
  EXPECT_FALSE(HitReadReplay(&env, "").has_value());
  EXPECT_FALSE(HitReadReplay(nullptr, key).has_value());

  // Resetting the environment empties the replay store, so the key that hit before now misses.
  Reset(env);
  EXPECT_FALSE(HitReadReplay(&env, key).has_value());
}

}  // namespace
}  // namespace tevako::kernel::tool::data
