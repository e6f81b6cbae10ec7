/*
 * Finds the list inside a JSON reply and reads its declared total. Both readers accept an array at
 * the root or under list, data or data.list, and report the items, the total, where the list was
 * and the object around it. parseListPage decodes numbers as doubles, while parseListValues keeps
 * them as they were written. The rest covers jsonInt, which turns either kind of value into an
 * integer, and the line splitter.
 */
#include "kernel/tool/list_page.h"

#include <cstdint>
#include <limits>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/tool/lines.h"

namespace tevako::kernel::tool {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A root array declares no total, so its own length stands in: 5 items give 5. Under a key, a
// missing total stays 0 rather than being filled from the length, as the last row shows. A total
// wins over count, and the one next to the inner list (3) wins over the outer one (40).
TEST(ListPageTest, Shapes) {
  struct Row {
    std::string name, text;
    size_t items;
    int64_t total;
    std::string where;
  };
  const Row rows[] = {
      {"root array", " [1,2,3,4,5] ", 5, 5, "root"},
      {"list with text total", R"({"list":[{"a":1}],"total":"57"})", 1, 57, "list"},
      {"list with fractional total", R"({"list":[],"total":12.9})", 0, 12, "list"},
      {"data array with count", R"({"data":[1,2],"count":10})", 2, 10, "data"},
      {"data array total wins", R"({"data":[1],"total":4,"count":10})", 1, 4, "data"},
      {"data.list with outer total", R"({"data":{"list":[1,2,3]},"total":40})", 3, 40, "data.list"},
      {"data.list own total", R"({"data":{"list":[1],"total":3},"total":40})", 1, 3, "data.list"},
      {"list not an array, data array", R"({"list":{"a":1},"data":[7]})", 1, 0, "data"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto page = parseListPage(r.text);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->Items.size(), r.items);
    EXPECT_EQ(page->Total, r.total);
    EXPECT_EQ(page->Where, r.where);
    // Only a root array has no surrounding object to hand back.
    EXPECT_EQ(page->Object.has_value(), r.where != "root");
  }
}

// An empty result means that no list was found, which is not the same as an empty list: the shape
// table has a page with no items and a total of 12. An object under data helps only if it has a
// list in it.
TEST(ListPageTest, NotALists) {
  for (const char* text : {"", "   ", "42", "\"abc\"", "{bad", R"({"list":"x","data":"y"})",
                           R"({"data":{"rows":[1]}})", "null", "[1,2"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseListPage(text).has_value());
  }
}

// Even whole numbers arrive as floating point, so code that tests items for an integer type would
// miss them.
TEST(ListPageTest, NumbersAreDecodedAsDoubles) {
  auto page = parseListPage("[1, 1000000]");
  ASSERT_TRUE(page.has_value());
  EXPECT_TRUE(page->Items[1].is_number_float());
}

TEST(ListPageTest, ValuesKeepNumberLiteralsInTheSameShapes) {
  struct Row {
    std::string name, text;
    std::string first;  // the first item, written back
    int64_t total;
    std::string where;
  };
  const Row rows[] = {
      {"root array", R"([9007199254740993, 2])", "9007199254740993", 2, "root"},
      {"list", R"({"list":[{"id":9007199254740993,"p":1.50}],"total":"57"})",
       R"({"id":9007199254740993,"p":1.50})", 57, "list"},
      {"data with count", R"({"data":[1.0],"count":10})", "1.0", 10, "data"},
      {"data.list with outer total", R"({"data":{"list":[1e3]},"total":40})", "1e3", 40, "data.list"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto page = parseListValues(r.text);
    ASSERT_TRUE(page.has_value());
    ASSERT_FALSE(page->Items.empty());
    // Comparing the written text, not the value, is what catches a lost zero in 1.50 or a 1e3
    // turned into 1000.
    EXPECT_EQ(core::json::write(page->Items.front()), r.first);
    EXPECT_EQ(page->Total, r.total);
    EXPECT_EQ(page->Where, r.where);
    EXPECT_EQ(page->Object.has_value(), r.where != "root");
  }
  for (const char* text : {"", "42", "{bad", R"({"data":{"rows":[1]}})"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseListValues(text).has_value());
  }
}

// Fractions are cut toward zero, so -12.9 gives -12. A string must be a whole integer after
// trimming, which is why "1.5" gives 0 although the bare number would give 1. Other kinds give 0.
TEST(ListPageTest, JsonInt) {
  using core::json::Json;
  struct Row {
    std::string json;
    int64_t want;
  };
  const Row rows[] = {
      {"7", 7},          {"-12.9", -12},     {"12.9", 12},    {"\"57\"", 57},  {"\" 8 \"", 8},
      {"\"x\"", 0},      {"\"1.5\"", 0},     {"true", 0},     {"null", 0},     {"[1]", 0},
      {"1e300", std::numeric_limits<int64_t>::max()},         {"-1e300", std::numeric_limits<int64_t>::min()},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.json);
    EXPECT_EQ(jsonInt(Json::parse(r.json)), r.want);
  }
  // Values that keep their literals: an integer literal exactly (also past
  // 2^53), any other number as the decoded reader reads it.
  for (const auto& [json, want] : std::vector<std::pair<std::string, int64_t>>{
           {"12", 12},
           {"9007199254740993", 9007199254740993},
           {"230.0", 230},
           {"12.9", 12},
           {"-12.9", -12},
           {"1e3", 1000},
           {"1e300", std::numeric_limits<int64_t>::max()},
           {"\" 5 \"", 5},
           {"{}", 0}}) {
    SCOPED_TRACE(json);
    auto v = core::json::parseValue(json);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(jsonInt(*v), want);
  }
}

// Empty text has no lines, but a final newline opens one more, empty line. All carriage returns at
// the end of a line go, even two in a row, while one in the middle stays because only a newline
// splits.
TEST(LinesTest, SplitHTMLLines) {
  EXPECT_THAT(splitHTMLLines(""), IsEmpty());
  EXPECT_THAT(splitHTMLLines("a"), ElementsAre("a"));
  EXPECT_THAT(splitHTMLLines("a\n"), ElementsAre("a", ""));
  EXPECT_THAT(splitHTMLLines("\n"), ElementsAre("", ""));
  EXPECT_THAT(splitHTMLLines("a\r\r\nb\r"), ElementsAre("a", "b"));
  EXPECT_THAT(splitHTMLLines("a\rb\n\nc"), ElementsAre("a\rb", "", "c"));
}

}  // namespace
}  // namespace tevako::kernel::tool
