// The parts that need no window: the page's file tree and the bound
// object's conversions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "deskshell/assets.h"
#include "deskshell/bindings.h"
#include "support/matchers.h"

namespace tevako::deskshell {
namespace {

using core::json::Json;
using testing::ErrorIs;
using testing::HasMessage;
using testing::IsOk;

// Escapes are decoded before dot segments are resolved, so "/%2e%2e/%2E%2E/x" turns into
// "/../../x". Steps above the root are dropped, which leaves "x". A path that is empty or ends in
// a slash gets index.html. An escape that is cut short, is not hexadecimal or decodes to NUL gives
// no path at all, rather than a best guess.
TEST(AssetsTest, RequestPathsNameFilesInsideTheTree) {
  struct Row {
    const char* name;
    const char* url;
    std::optional<std::string> file;
  } rows[] = {
      {"root", "/", "index.html"},
      {"empty", "", "index.html"},
      {"plain", "/js/app.js", "js/app.js"},
      {"folder", "/docs/", "docs/index.html"},
      {"escaped", "/%E6%95%B0%E6%8D%AE/%E8%A1%A8.json", "数据/表.json"},
      {"dots", "/a/./b/../c.css", "a/c.css"},
      {"above the root", "/../../etc/passwd", "etc/passwd"},
      {"escaped dots", "/%2e%2e/%2E%2E/x", "x"},
      {"doubled slashes", "//a///b", "a/b"},
      {"bad escape", "/a%zz", std::nullopt},
      {"short escape", "/a%4", std::nullopt},
      {"encoded NUL", "/a%00b", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(assetPath(row.url), row.file);
  }
}

// Extensions match in either case. In "a.b/README" the only dot belongs to the folder, so the file
// counts as having no extension and gets the fallback type.
TEST(AssetsTest, TypesByExtension) {
  EXPECT_EQ(mimeType("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(mimeType("vendor/codemirror.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(mimeType("logo.SVG"), "image/svg+xml");
  EXPECT_EQ(mimeType("font.woff2"), "font/woff2");
  EXPECT_EQ(mimeType("a.b/README"), "application/octet-stream");
}

TEST(AssetsTest, TreesFindTheirFiles) {
  Assets a = Assets::fromFiles({{"index.html", "<p>"}, {"数据/表.json", "{}"}});
  EXPECT_EQ(a.find("数据/表.json"), std::optional<std::string_view>("{}"));
  EXPECT_EQ(a.find("nope"), std::nullopt);
  // A default-constructed tree is empty and answers like a tree that lacks the file; only
  // embedded() reports a missing folder as an error.
  EXPECT_EQ(Assets().find("index.html"), std::nullopt);
  EXPECT_THAT(Assets::embedded("no-such-folder"), ErrorIs(kErrNoAssets));
  EXPECT_THAT(Assets::embedded(""), ErrorIs(kErrNoAssets));
}

struct Record {
  std::string name;
};
std::string toJson(const Record& r) { return R"({"name":)" + core::json::quote(r.name) + "}"; }

struct App {
  std::string prefix = "hi ";
  core::Result<std::string> greet(const std::string& who) const { return prefix + who; }
};

TEST(BindingsTest, TypedMethodsConvertArgumentsAndResults) {
  App app;
  Bindings b("App");
  b.add("Greet", &App::greet, &app);
  b.add("Record", [](std::string n) -> core::Result<Record> { return Record{n}; });
  // One parameter of each convertible kind. For [["ab", null], 1, 0.5, true] the sum is 1 + 0.5,
  // plus lengths 2 and 0 (null becomes an empty string), which makes 3.5, negated to -3.5. Four
  // nulls give an empty list, 0, 0 and false, hence 0.
  b.add("Sum", [](std::vector<std::string> v, int base, double f, bool neg) -> core::Result<double> {
    double s = base + f;
    for (const auto& x : v) s += static_cast<double>(x.size());
    return neg ? -s : s;
  });
  b.add("Nothing", []() -> core::Status { return core::okStatus(); });
  // ElementsAre checks order too: names come back sorted, not as added, since "Record" was added
  // before "Nothing".
  EXPECT_THAT(b.names(), ::testing::ElementsAre("Greet", "Nothing", "Record", "Sum"));

  struct Row {
    const char* name;
    const char* method;
    const char* args;
    const char* result;  // null: an error is expected
    const char* message;
  } rows[] = {
      {"member", "Greet", R"(["ann"])", R"("hi ann")", nullptr},
      {"record", "Record", R"(["<b>"])", R"({"name":"\u003cb\u003e"})", nullptr},
      {"mixed", "Sum", R"([["ab", null], 1, 0.5, true])", "-3.5", nullptr},
      {"nulls are empty", "Sum", "[null, null, null, null]", "0", nullptr},
      {"status", "Nothing", "[]", "null", nullptr},
      {"too many", "Nothing", "[1]", nullptr, "参数不对：App.Nothing 需要 0 个参数，收到 1 个"},
      {"list of numbers", "Sum", "[[1], 1, 1, true]", nullptr, "参数不对：App.Sum 的第 1 个参数应为文本的列表"},
      {"int too big", "Sum", "[[], 4294967296, 1, true]", nullptr, "参数不对：App.Sum 的第 2 个参数应为整数"},
      {"flag as text", "Sum", R"([[], 1, 1, "true"])", nullptr, "参数不对：App.Sum 的第 4 个参数应为true 或 false"},
      {"unknown", "Gone", "[]", nullptr, "没有这个方法：App.Gone"},
      {"args not a list", "Nothing", "{}", nullptr, "调用格式错误：App.Nothing 的参数不是列表"},
  };
  // A row with a result must succeed with exactly that JSON text; the others must fail with their
  // message. Argument positions in the messages count from 1, and 4294967296 is refused because it
  // is 2^32, beyond a 32-bit int.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = b.call(row.method, Json::parse(row.args));
    if (row.result) {
      ASSERT_THAT(r, IsOk());
      EXPECT_EQ(*r, row.result);
    } else {
      EXPECT_THAT(r, HasMessage(row.message));
    }
  }
}

}  // namespace
}  // namespace tevako::deskshell
