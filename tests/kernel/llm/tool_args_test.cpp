#include "kernel/llm/tool_args.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tevako::kernel::llm {
namespace {

using Args = std::map<std::string, std::string>;

TEST(LlmToolArgs, ParsesWellFormedAndDoublyEncodedObjects) {
  struct Row {
    const char* name;
    std::string in;
    Args want;
  } rows[] = {
      {"empty", "", {}},
      {"blank", " \n\t ", {}},
      {"typed members", R"({"path":"a.html","line":12,"force":true,"rows":[1,2],"none":null})",
       {{"path", "a.html"}, {"line", "12"}, {"force", "true"}, {"rows", "[1,2]"}, {"none", ""}}},
      {"encoded twice", R"(  "{\"path\":\"a.html\",\"line\":12,\"force\":true,\"rows\":[1,2]}"  )",
       {{"path", "a.html"}, {"line", "12"}, {"force", "true"}, {"rows", "[1,2]"}}},
      {"numbers through double", R"({"a":1.5,"b":1e21,"c":12345678901234567890,"d":-0,"e":1.0})",
       {{"a", "1.5"}, {"b", "1e+21"}, {"c", "12345678901234567000"}, {"d", "0"}, {"e", "1"}}},
      {"nested objects sorted and escaped", R"({"o":{"z":"<b>&","a":[{"y":1,"x":null}]}})",
       {{"o", R"({"a":[{"x":null,"y":1}],"z":"\u003cb\u003e\u0026"})"}}},
      {"string kept as is", R"({"s":"  <p>\n</p>  "})", {{"s", "  <p>\n</p>  "}}},
      {"a JSON string that is no object", R"("plain words")", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ParseToolArgs(row.in), row.want);
  }
}

TEST(LlmToolArgs, SalvagesBrokenJSON) {
  struct Row {
    const char* name;
    std::string in;
    Args want;
  } rows[] = {
      {"body cut by the output limit", R"({"path":"网页/a.html","n":3,"opts":{"x":"y"},"content":"<html>\n<body>半截)",
       {{"path", "网页/a.html"}, {"content", "<html>\n<body>半截"}}},
      {"pairs without a comma", R"({"a":"1" "b":"2"})", {{"a", "1"}, {"b", "2"}}},
      {"escapes, unicode escapes not decoded", R"({"a":"x\ny\t\"q\"\/\\\u4e2d\b" ,)",
       {{"a", "x\ny\t\"q\"/\\u4e2db"}}},
      {"later pair wins", R"({"a":"1","a":"2",})", {{"a", "2"}}},
      {"value brackets inside strings do not count", R"({"o":{"s":"}],"},"b":"kept"  x)",
       {{"b", "kept"}}},
      {"empty key is skipped", R"({"":"v","k":"w")", {{"k", "w"}}},
      {"unclosed key", R"({"a":"1","ke)", {{"a", "1"}}},
      {"key without colon stops", R"({"a":"1","b" "c":"3"})", {{"a", "1"}}},
      {"backslash at the very end", R"({"a":"x\)", {{"a", "x"}}},
      {"stops at a closing brace", R"({"a":"1"} {"b":"2"})", {{"a", "1"}}},
      {"garbage", "not json at all", {}},
      {"array", "[1,2]", {}},
      {"deep nesting", std::string(5000, '[') + R"("x")", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ParseToolArgs(row.in), row.want);
  }
}

}  // namespace
}  // namespace tevako::kernel::llm
