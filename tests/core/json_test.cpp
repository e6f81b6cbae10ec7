#include "core/json.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"

namespace tevako::core::json {
namespace {

using ::testing::HasSubstr;
using testing::ErrorIs;
using testing::HasMessage;
using testing::IsOk;

TEST(JsonWrite, EscapesAndNumbers) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    const char* name;
    Json value;
    std::string want;
  };
  const Row rows[] = {
      // Strings.
      {"html characters", Json{{"a", "<b>&"}}, R"({"a":"\u003cb\u003e\u0026"})"},
      {"lone 0xff", std::string("\xff"), R"("\ufffd")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other controls", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"delete stays raw", "\x7f", "\"\x7f\""},
      {"line and paragraph separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"non-ASCII stays raw", "你好 é 😀", "\"你好 é 😀\""},
      {"valid U+FFFD stays raw", "\uFFFD", "\"\uFFFD\""},
      {"overlong form, one per byte", std::string("\xc0\x80"), R"("\ufffd\ufffd")"},
      {"encoded surrogate, one per byte", std::string("\xed\xa0\x80"), R"("\ufffd\ufffd\ufffd")"},
      {"above U+10FFFF", std::string("\xf4\x90\x80\x80"), R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"cut-off sequence", std::string("\xe4\xb8" "a\xe4\xb8\xad"), "\"\\ufffd\\ufffda中\""},
      {"escaped keys", Json{{"<k>", 1}}, R"({"\u003ck\u003e":1})"},
      // Numbers.
      {"small", 0.0000001, "1e-7"},
      {"negative small", -0.0000001, "-1e-7"},
      {"plain from 1e-6", 0.000001, "0.000001"},
      {"large", 1e21, "1e+21"},
      {"below 1e21", 1e20, "100000000000000000000"},
      {"integral double", 123456789.0, "123456789"},
      {"huge", 1.5e300, "1.5e+300"},
      {"smallest subnormal", 5e-324, "5e-324"},
      {"shortest round trip", 0.1 + 0.2, "0.30000000000000004"},
      {"fraction", -123.456, "-123.456"},
      {"zero", 0.0, "0"},
      {"negative zero", -0.0, "0"},
      {"not a number", std::nan(""), "null"},
      {"infinity", -inf, "null"},
      {"int64 min", std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
      {"uint64 max", std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(write(row.value), row.want);
    // The same text whatever the container or writer.
    EXPECT_EQ(write(OrderedJson(row.value)), row.want);
    if (row.value.is_string()) {
      EXPECT_EQ(quote(row.value.get<std::string>()), row.want);
    }
    if (row.value.is_number_float()) {
      EXPECT_EQ(formatNumber(row.value.get<double>()), row.want);
      EXPECT_EQ(Writer().number(row.value.get<double>()).take(), row.want);
    }
  }
}

TEST(JsonWrite, EveryShortestNumberReadsBack) {
  // Doubles across the whole range, written and read back.
  uint64_t bits = 0x0123456789abcdefULL;
  for (int k = 0; k < 20000; ++k) {
    bits = bits * 6364136223846793005ULL + 1442695040888963407ULL;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    std::string text = formatNumber(d);
    double back = std::strtod(text.c_str(), nullptr);
    ASSERT_EQ(back, d == 0 ? 0.0 : d) << text;
    ASSERT_EQ(text.find("e+0"), std::string::npos) << text;
    ASSERT_EQ(text.find("e-0"), std::string::npos) << text;
  }
}

TEST(JsonWrite, KeyOrderFollowsTheContainer) {
  Json sorted = {{"b", 1}, {"a", 2}, {"B", 3}};
  OrderedJson ordered;
  ordered["b"] = 1;
  ordered["a"] = 2;
  ordered["B"] = 3;
  EXPECT_EQ(write(sorted), R"({"B":3,"a":2,"b":1})");
  EXPECT_EQ(write(ordered), R"({"b":1,"a":2,"B":3})");
}

TEST(JsonWrite, IndentedFormIsTheSameForEveryWriter) {
  const std::string want =
      "{\n"
      "  \"id\": \"x\\u003c1\\u003e\",\n"
      "  \"list\": [\n"
      "    1,\n"
      "    2.5,\n"
      "    {\n"
      "      \"ok\": true\n"
      "    }\n"
      "  ],\n"
      "  \"none\": null,\n"
      "  \"empty\": {},\n"
      "  \"nothing\": []\n"
      "}";
  OrderedJson o;
  o["id"] = "x<1>";
  o["list"] = OrderedJson::array({1, 2.5, OrderedJson{{"ok", true}}});
  o["none"] = nullptr;
  o["empty"] = OrderedJson::object();
  o["nothing"] = OrderedJson::array();
  EXPECT_EQ(writeIndented(o), want);

  auto v = parseValue(write(o));
  ASSERT_THAT(v, IsOk());
  EXPECT_EQ(writeIndented(*v), want);

  Writer w(true);
  w.beginObject();
  w.key("id").string("x<1>");
  w.key("list").beginArray().number(1).number(2.5).beginObject().key("ok").boolean(true).endObject().endArray();
  w.key("none").null();
  w.key("empty").beginObject().endObject();
  w.key("nothing").beginArray().endArray();
  w.endObject();
  EXPECT_EQ(w.take(), want);

  // Sorted keys, indented.
  EXPECT_EQ(writeIndented(Json{{"b", 1}, {"a", Json::array()}}), "{\n  \"a\": [],\n  \"b\": 1\n}");
  EXPECT_EQ(writeIndented(Json(7)), "7");
}

TEST(JsonWriter, DeclaredOrderNestingAndRaw) {
  Writer w;
  w.beginObject();
  w.key("z").string("<&>");
  w.key("a").beginArray().number(int64_t{-3}).number(0.5).null().raw("1.50").endArray();
  w.key("m").beginObject().key("k").boolean(false).endObject();
  w.endObject();
  EXPECT_EQ(w.take(), R"({"z":"\u003c\u0026\u003e","a":[-3,0.5,null,1.50],"m":{"k":false}})");

  // take() leaves the writer ready for the next value.
  w.beginArray().string("again").endArray();
  EXPECT_EQ(w.take(), R"(["again"])");
}

TEST(JsonValue, RoundTripKeepsOrderAndLiterals) {
  struct Row {
    const char* name;
    std::string in;
    std::string want;
  };
  const Row rows[] = {
      {"key order", R"( {"z":1, "a":2, "m":3} )", R"({"z":1,"a":2,"m":3})"},
      {"number literals", R"([1.50, 1E+2, -0.0, 1e-7, 0.1000])", "[1.50,1E+2,-0.0,1e-7,0.1000]"},
      {"beyond uint64", "12345678901234567890123", "12345678901234567890123"},
      {"integers", "[-9223372036854775808, 18446744073709551615, 0]",
       "[-9223372036854775808,18446744073709551615,0]"},
      {"repeated key replaced in place", R"({"a":1,"b":2,"a":{"c":3}})", R"({"a":{"c":3},"b":2})"},
      {"escapes rewritten", R"(["\u003c\/\u00e9\ud83d\ude00\u2028\n"])", "[\"\\u003c/é😀\\u2028\\n\"]"},
      {"scalars", "[true,false,null,\"\"]", "[true,false,null,\"\"]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto v = parseValue(row.in);
    ASSERT_THAT(v, IsOk());
    EXPECT_EQ(write(*v), row.want);
  }
}

TEST(JsonValue, BuildFindAndSet) {
  Value v;
  v.set("b", Value::number(0.5));
  v.set("a", Value::number(int64_t{7}));
  v.set("b", "x");  // replaced where it was
  v.set("n", Value::number(std::nan("")));
  v.set("bad", Value(Value::Number{"1.2.3"}));
  v.set("empty", Value(Value::Number{}));
  EXPECT_EQ(write(v), R"({"b":"x","a":7,"n":null,"bad":null,"empty":null})");
  ASSERT_NE(v.find("a"), nullptr);
  EXPECT_EQ(v.find("a")->asNumber().literal, "7");
  EXPECT_EQ(v.find("A"), nullptr);
  EXPECT_EQ(Value("s").find("a"), nullptr);
  EXPECT_EQ(Value::number(1e21).asNumber().literal, "1e+21");
}

TEST(JsonParse, ErrorsSayWhere) {
  struct Row {
    const char* name;
    std::string in;
    std::string where;
  };
  const Row rows[] = {
      {"missing value", R"({"a":})", "line 1, column 6"},
      {"second line", "[1,\n 2,,]", "line 2, column 4"},
      {"trailing text", "{} x", "line 1, column 4"},
      {"empty", "", "line 1, column 1"},
      {"unterminated", R"({"a":)", "line 1, column 6"},
      {"raw control in string", "\"a\nb\"", "U+000A"},
      {"invalid UTF-8", "\"\xff\"", "line 1, column 2"},
      {"number out of range", "[1, 1e400]", "at byte 9: number overflow parsing '1e400'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_THAT(parseValue(row.in), ErrorIs(kErrBadJson));
    EXPECT_THAT(parseValue(row.in), HasMessage(HasSubstr(row.where)));
    EXPECT_THAT(parse(row.in), HasMessage(HasSubstr(row.where)));
    EXPECT_THAT(parseOrdered(row.in), ErrorIs(kErrBadJson));
  }
}

TEST(JsonParse, FirstValueStopsAfterIt) {
  auto v = parseFirstValue(" [1.50, {\"a\": null}] trailing {");
  ASSERT_THAT(v, IsOk());
  EXPECT_EQ(write(*v), R"([1.50,{"a":null}])");
  EXPECT_THAT(parseFirstValue("  "), ErrorIs(kErrBadJson));
  EXPECT_THAT(parseFirstValue("[1,"), ErrorIs(kErrBadJson));
  EXPECT_THAT(parseValue("{} x"), ErrorIs(kErrBadJson));
}

TEST(JsonParse, NestingIsBounded) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_THAT(parseValue(nested(kMaxDepth)), IsOk());
  EXPECT_THAT(parse(nested(kMaxDepth)), IsOk());

  // Far deeper text fails cleanly instead of exhausting the stack.
  std::string deep = nested(200000);
  EXPECT_THAT(parseValue(deep), ErrorIs(kErrBadJson));
  EXPECT_THAT(parse(deep), ErrorIs(kErrBadJson));
  EXPECT_THAT(parseOrdered(std::string(kMaxDepth + 1, '{')), ErrorIs(kErrBadJson));

  // Brackets inside strings do not count.
  std::string inString = "[\"" + std::string(5000, '[') + "\\\"\"]";
  EXPECT_THAT(parseValue(inString), IsOk());
}

TEST(JsonParse, OrderedKeepsInsertionOrder) {
  auto o = parseOrdered(R"({"z":1,"a":[1.5,2]})");
  ASSERT_THAT(o, IsOk());
  EXPECT_EQ(write(*o), R"({"z":1,"a":[1.5,2]})");
  auto j = parse(R"({"z":1,"a":[1.5,2]})");
  ASSERT_THAT(j, IsOk());
  EXPECT_EQ(write(*j), R"({"a":[1.5,2],"z":1})");
}

// A record as the program's records read themselves.
struct Record {
  std::string name = "default";
  int count = -1;
  int64_t size = -1;
  double ratio = -1;
  bool on = false;
  std::vector<std::string> tags{"keep"};
  std::map<std::string, std::string> labels{{"keep", "me"}};
  bool operator==(const Record&) const = default;
  friend void PrintTo(const Record& r, std::ostream* os) {
    *os << "{name=" << r.name << " count=" << r.count << " size=" << r.size << " ratio=" << r.ratio
        << " on=" << r.on << " tags=" << ::testing::PrintToString(r.tags)
        << " labels=" << ::testing::PrintToString(r.labels) << "}";
  }
};

Status readRecord(const Json& j, Record& r) {
  TEVAKO_ASSIGN_OR_RETURN(ObjectReader in, ObjectReader::of(j));
  TEVAKO_RETURN_IF_ERROR(in.read("name", r.name));
  TEVAKO_RETURN_IF_ERROR(in.read("count", r.count));
  TEVAKO_RETURN_IF_ERROR(in.read("size", r.size));
  TEVAKO_RETURN_IF_ERROR(in.read("ratio", r.ratio));
  TEVAKO_RETURN_IF_ERROR(in.read("on", r.on));
  TEVAKO_RETURN_IF_ERROR(in.read("tags", r.tags));
  TEVAKO_RETURN_IF_ERROR(in.read("labels", r.labels));
  return okStatus();
}

TEST(JsonObjectReader, ReadsRecords) {
  auto with = [](auto edit) {
    Record r;
    edit(r);
    return r;
  };
  struct Row {
    const char* name;
    std::string in;
    Record want;  // when it reads
    std::string error;  // else: text the error must contain
  };
  const Row rows[] = {
      {"case-insensitive, unknown keys ignored", R"({"NAME":"x","extra":1})",
       with([](Record& r) { r.name = "x"; }), ""},
      {"exact match wins over a case variant", R"({"NAME":"x","name":"y","Name":"z"})",
       with([](Record& r) { r.name = "y"; }), ""},
      {"null and absent leave fields", R"({"name":null,"tags":null,"labels":null,"count":null})", Record{}, ""},
      {"null record", "null", Record{}, ""},
      {"every type", R"({"name":"n","count":-5,"size":9007199254740993,"ratio":2,"on":true,
                         "tags":["a",null,"b"],"labels":{"k":"v","n":null}})",
       with([](Record& r) {
         r = Record{"n", -5, 9007199254740993, 2.0, true, {"a", "", "b"}, {{"k", "v"}, {"n", ""}}};
       }),
       ""},
      {"empty list and map replace the field", R"({"tags":[],"labels":{}})",
       with([](Record& r) {
         r.tags.clear();
         r.labels.clear();
       }),
       ""},
      {"string where a number is expected", R"({"count":"5"})", {}, R"(字段 "count" 应为整数，实为字符串)"},
      {"fraction into an integer", R"({"count":1.5})", {}, R"("count")"},
      {"1.0 is not an integer", R"({"size":1.0})", {}, R"("size")"},
      {"int overflow", R"({"count":3000000000})", {}, R"("count" 的整数超出范围)"},
      {"int64 overflow", R"({"size":18446744073709551615})", {}, R"("size" 的整数超出范围)"},
      {"number where a string is expected", R"({"Name":1})", {}, R"("name")"},
      {"string where a bool is expected", R"({"on":"true"})", {}, R"("on")"},
      {"string where a list is expected", R"({"tags":"a"})", {}, R"("tags")"},
      {"number inside a list", R"({"tags":["a",1]})", {}, R"("tags")"},
      {"object inside a map", R"({"labels":{"k":{}}})", {}, R"("labels")"},
      {"not an object", "[1]", {}, "应为对象，实为数组"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto j = parse(row.in);
    ASSERT_THAT(j, IsOk());
    Record r;
    Status st = readRecord(*j, r);
    if (row.error.empty()) {
      ASSERT_THAT(st, IsOk());
      EXPECT_EQ(r, row.want);
    } else {
      EXPECT_THAT(st, ErrorIs(kErrWrongType));
      EXPECT_THAT(st, HasMessage(HasSubstr(row.error)));
    }
  }
}

TEST(JsonObjectReader, FailedReadLeavesTheField) {
  auto j = parse(R"({"count":"x","tags":["a",2],"labels":{"a":"b","c":true}})");
  ASSERT_THAT(j, IsOk());
  auto in = ObjectReader::of(*j);
  ASSERT_THAT(in, IsOk());
  Record r;
  EXPECT_THAT(in->read("count", r.count), ErrorIs(kErrWrongType));
  EXPECT_THAT(in->read("tags", r.tags), ErrorIs(kErrWrongType));
  EXPECT_THAT(in->read("labels", r.labels), ErrorIs(kErrWrongType));
  EXPECT_EQ(r, Record{});
}

TEST(JsonObjectReader, FindFoldsUnicodeCase) {
  auto j = parse(R"({"ÄRA":1,"名称":2,"Sub":{"x":3}})");
  ASSERT_THAT(j, IsOk());
  auto in = ObjectReader::of(*j);
  ASSERT_THAT(in, IsOk());
  ASSERT_NE(in->find("ära"), nullptr);
  EXPECT_EQ(*in->find("ära"), 1);
  ASSERT_NE(in->find("名称"), nullptr);
  EXPECT_EQ(in->find("名"), nullptr);
  EXPECT_EQ(in->find("ar"), nullptr);
  ASSERT_NE(in->find("sub"), nullptr);
  EXPECT_EQ(in->find("sub")->at("x"), 3);
}

}  // namespace
}  // namespace tevako::core::json
