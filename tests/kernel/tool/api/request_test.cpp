/*
 * Checks how a catalogue row and a list of text values become an APIRequest, without sending
 * anything. build finds the row by name through row and hands the values to request; the tests
 * then compare the method, path, query, body and file of the result, or the error. Values are
 * positional: the first ones fill the slots of the path and the rest become query fields, form
 * fields or a JSON text, so a blank value still holds its place. The tests share no state and can
 * run in any order.
 */
#include "kernel/tool/api/request.h"

#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/tool/api_catalog.h"
#include "support/matchers.h"

namespace tevako::kernel::tool::api {
namespace {

using tevako::testing::ErrorIs;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;
using Map = std::map<std::string, std::string>;

// Looks up a catalogue row for a test. An unknown name is recorded with ADD_FAILURE, since the
// fatal ASSERT macros cannot be used in a function that returns a value. The first row is then
// returned so that the reference stays valid while the test runs on to its failure.
const apiFn& row(std::string_view name) {
  const apiFn* fn = findAPI(name);
  if (fn == nullptr) {
    ADD_FAILURE() << "no row " << name;
    return apiCatalog()[0];
  }
  return *fn;
}

core::Result<APIRequest> build(std::string_view name, std::vector<std::string> values) {
  return request(row(name), std::move(values));
}

TEST(Request, QueryRowsWithPagingDefaults) {
  struct Row {
    const char* name;
    const char* fn;
    std::vector<std::string> values;
    Map query;
  };
  // Values are trimmed and blank ones are left out. Unfiltered quotations get deleted=0 and a page
  // size of 200, while a keyword search on pages gets 20. A size above the row's maximum is cut,
  // not refused: 500 becomes 100 for orders. A row without paging gets no page fields.
  const Row rows[] = {
      {"quotations unfiltered", "listquotations", {}, {{"deleted", "0"}, {"page", "1"}, {"page_size", "200"}}},
      {"quotations deleted 1", "listquotations", {"", "1", "", "2", ""},
       {{"deleted", "1"}, {"page", "2"}, {"page_size", "200"}}},
      {"pages keyword", "listpages", {" 关于我们 "}, {{"keyword", "关于我们"}, {"page", "1"}, {"page_size", "20"}}},
      {"keyword with a size", "listpages", {"a", "", "50"}, {{"keyword", "a"}, {"page", "1"}, {"page_size", "50"}}},
      {"size above the max", "listorders", {"", "", "500"}, {{"page", "1"}, {"page_size", "100"}}},
      {"unpaged row, blanks left out", "analyticstops", {"2024-01-01", "2024-02-01", " ", ""},
       {{"from", "2024-01-01"}, {"to", "2024-02-01"}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto req = build(r.fn, r.values);
    ASSERT_THAT(req, IsOk());
    EXPECT_EQ(req->Method, "GET");
    EXPECT_EQ(req->Query, r.query);
    EXPECT_FALSE(req->Body);
    EXPECT_EQ(req->JSON, "");
  }
}

TEST(Request, Refusals) {
  struct Row {
    const char* fn;
    std::vector<std::string> values;
    const char* message;
  };
  // Numbers must be whole and above zero, and fixed choices must match exactly, so "Active" is
  // refused where "active" passes. JSON must fill the whole value: {"a":1} followed by x is
  // refused. The dot check comes after trimming, so " .. " is caught too.
  const Row rows[] = {
      {"listorders", {"", "", "0"}, "page_size 必须是正整数，不要填「0」"},
      {"listorders", {"", "-1"}, "page 必须是正整数，不要填「-1」"},
      {"listorders", {"", "1.5"}, "page 必须是正整数，不要填「1.5」"},
      {"analyticstops", {"a", "b", "", "十"}, "limit 必须是正整数，不要填「十」"},
      {"setuserstatus", {"u1", "启用"}, "status 只能填 active 或 disabled，不要填「启用」"},
      {"setuserstatus", {"u1", "Active"}, "status 只能填 active 或 disabled，不要填「Active」"},
      {"listquotations", {"", "非0"}, "deleted 只能填 0 或 1，不要填「非0」。查可下单填 0，只查已软删填 1"},
      {"listquotations", {"", "", "不限"}, "visitor_bound 只能填 0 或 1，不要填「不限」。不筛选就留空"},
      {"conversions", {"", "", "点击"}, "event_type 只能填 quotation_click 或 order_created，不要填「点击」"},
      {"setsite", {"", "", "中文"}, "portal_locale 只能填 zh-CN 或 en-US，不要填「中文」"},
      {"getorder", {}, "参数不足"},
      {"getorder", {"  "}, "参数不足"},
      {"uploadfile", {""}, "参数不足"},
      {"savenav", {}, "请求体不是 JSON"},
      {"savenav", {" \n "}, "请求体不是 JSON"},
      {"savenav", {"{items:[]}"}, "请求体不是 JSON"},
      {"updatequotation", {"q1", "{\"a\":1} x"}, "请求体不是 JSON"},
      {"getorder", {"."}, "参数不能是 . 或 .."},
      {"getorder", {" .. "}, "参数不能是 . 或 .."},
      {"updatequotation", {"..", "{}"}, "参数不能是 . 或 .."},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.fn) + " " + r.message);
    EXPECT_THAT(build(r.fn, r.values), HasMessage(r.message));
  }
  // The table compares only the text; these lines check that each kind of refusal also carries its
  // own error, which callers can tell apart without reading the message.
  EXPECT_THAT(build("getorder", {""}), ErrorIs(kErrTooFewArgs));
  EXPECT_THAT(build("savenav", {"x"}), ErrorIs(kErrBodyNotJSON));
  EXPECT_THAT(build("getorder", {".."}), ErrorIs(kErrDotSlot));
}

TEST(Request, SlotsAreOneEscapedSegment) {
  struct Row {
    const char* value;
    const char* path;
  };
  // After trimming, a value is percent-encoded so that it cannot add a segment: "../x" becomes
  // ..%2Fx. A percent sign is encoded as well, so "%2E%2E" goes out as %252E%252E and one decoding
  // gives back the text, not two dots. Three dots are an ordinary name and pass, unlike "." and
  // "..".
  const Row rows[] = {
      {" abc-1_2.3~ ", "/orders/abc-1_2.3~"},
      {"a/b", "/orders/a%2Fb"},
      {"../x", "/orders/..%2Fx"},
      {"%2E%2E", "/orders/%252E%252E"},
      {"a b?c#d;e,f", "/orders/a%20b%3Fc%23d%3Be%2Cf"},
      {"$&+:=@", "/orders/$&+:=@"},
      {"订单", "/orders/%E8%AE%A2%E5%8D%95"},
      {"...", "/orders/..."},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.value);
    auto req = build("getorder", {r.value});
    ASSERT_THAT(req, IsOk());
    EXPECT_EQ(req->Path, r.path);
    EXPECT_FALSE(req->Query);
    EXPECT_FALSE(req->Body);
  }
}

TEST(Request, Bodies) {
  auto status = build("setuserstatus", {"u1", "  active "});
  ASSERT_THAT(status, IsOk());
  EXPECT_EQ(status->Path, "/users/u1/status");
  EXPECT_EQ(status->Body, (Map{{"status", "active"}}));
  EXPECT_EQ(status->JSON, "");

  // Blank fields are left out; nothing of this form body is typed.
  auto site = build("setsite", {"", " 新名字 ", "zh-CN"});
  ASSERT_THAT(site, IsOk());
  // The blank first value is dropped but still counts as a position, so the second value remains
  // the theme.
  EXPECT_EQ(site->Body, (Map{{"portal_locale", "zh-CN"}, {"theme", "新名字"}}));

  // The fifth savepage value is the pipeline's; the request has four.
  auto page = build("savepage", {"p1", "首页", "/index", "", "网页/首页.html"});
  ASSERT_THAT(page, IsOk());
  EXPECT_EQ(page->Method, "PUT");
  EXPECT_EQ(page->Path, "/pages/p1");
  // The blank content leaves no content key here; when a file is published, the pipeline puts the
  // file's text there before sending.
  EXPECT_EQ(page->Body, (Map{{"path", "/index"}, {"title", "首页"}}));

  auto nav = build("savenav", {R"( {"items":[{"name":"首页","sort":"0"}]} )"});
  ASSERT_THAT(nav, IsOk());
  // The JSON text is trimmed and its fields are given their types: sort arrives as the string "0"
  // and leaves as the number 0. It travels in JSON, so Body stays unset.
  EXPECT_EQ(nav->JSON, R"({"items":[{"name":"首页","sort":0}]})");
  EXPECT_FALSE(nav->Body);

  auto quote = build("updatequotation", {"q/1", R"({"sms_notify_fulfillment":"是"})"});
  ASSERT_THAT(quote, IsOk());
  // The slot is escaped in the same way when the row also takes a JSON body.
  EXPECT_EQ(quote->Path, "/quotations/q%2F1");
  EXPECT_EQ(quote->JSON, R"({"sms_notify_fulfillment":true})");

  auto upload = build("uploadfile", {" 文档/价目.pdf "});
  ASSERT_THAT(upload, IsOk());
  EXPECT_EQ(upload->Method, "POST");
  // A local file path is only trimmed. It is not a slot, so its slash is not escaped.
  EXPECT_EQ(upload->File, "文档/价目.pdf");
  EXPECT_FALSE(upload->Download);

  auto clear = build("clearpages", {});
  ASSERT_THAT(clear, IsOk());
  EXPECT_EQ(clear->Path, "/pages/clear");
  EXPECT_FALSE(clear->Query);
  EXPECT_FALSE(clear->Body);
}

TEST(Request, FillPage) {
  // A row without paging leaves the map untouched.
  apiFn plain = row("getorder");
  Map q{{"x", "1"}};
  EXPECT_THAT(fillPage(q, plain), IsOk());
  EXPECT_EQ(q, (Map{{"x", "1"}}));

  // A page that holds only blanks counts as missing and becomes 1. With a keyword the size is 20,
  // although the same function uses 200 for an unfiltered list.
  Map keyword{{"keyword", "a"}, {"page", " "}};
  EXPECT_THAT(fillPage(keyword, row("listquotations")), IsOk());
  EXPECT_EQ(keyword, (Map{{"keyword", "a"}, {"page", "1"}, {"page_size", "20"}}));

  // Values already given are kept: a size of 7 is not raised to the default.
  Map small{{"page", "3"}, {"page_size", "7"}};
  EXPECT_THAT(fillPage(small, row("listpages")), IsOk());
  EXPECT_EQ(small, (Map{{"page", "3"}, {"page_size", "7"}}));

  Map bad{{"page_size", "x"}};
  EXPECT_THAT(fillPage(bad, row("listpages")), HasMessage("page_size 必须是正整数，不要填「x」"));
}

}  // namespace
}  // namespace tevako::kernel::tool::api
