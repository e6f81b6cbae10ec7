/*
 * Pins the JSON schema text that a ToolInfo builds from its parameter list, and the lists it
 * refuses. Accepted lists run through one table and are compared as dumped text, while refused
 * ones are checked by a fragment of the error message.
 */
#include "agentfw/tool_info.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"

namespace tevako::agentfw {
namespace {

using ::testing::HasSubstr;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

TEST(ToolInfo, SchemaKeepsDeclaredOrderAndRequiredList) {
  struct Row {
    const char* name;
    std::vector<ParameterInfo> params;
    const char* schema;
  };
  const Row rows[] = {
      {"no parameters", {}, R"({"type":"object","properties":{}})"},
      {"order kept, only required listed",
       {{"zeta", "最后", ParamType::kString, true},
        {"alpha", "", ParamType::kInteger, false},
        {"mid", "开关", ParamType::kBoolean, true},
        {"n", "", ParamType::kNumber, false}},
       R"({"type":"object","properties":{"zeta":{"type":"string","description":"最后"},)"
       R"("alpha":{"type":"integer"},"mid":{"type":"boolean","description":"开关"},"n":{"type":"number"}},)"
       R"("required":["zeta","mid"]})"},
      {"nothing required", {{"q", "", ParamType::kString, false}},
       R"({"type":"object","properties":{"q":{"type":"string"}}})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ToolInfo info{"t", "d", row.params};
    auto schema = info.parametersSchema();
    ASSERT_THAT(schema, IsOk());
    // Comparing dumped text rather than parsed JSON makes order part of the check: zeta must stay
    // ahead of alpha, which an object with sorted keys would reverse.
    EXPECT_EQ(schema->dump(), row.schema);
  }
}

TEST(ToolInfo, SchemaRefusesNamesItCannotTellApart) {
  // The two entries differ in type and required flag, so the shared name alone is enough to refuse
  // the list.
  ToolInfo twice{"t", "", {{"a", "", ParamType::kString, false}, {"a", "", ParamType::kInteger, true}}};
  EXPECT_THAT(twice.parametersSchema(), HasMessage(HasSubstr("\"a\" is declared twice")));
  ToolInfo unnamed{"t", "", {{"", "", ParamType::kString, false}}};
  EXPECT_THAT(unnamed.parametersSchema(), HasMessage(HasSubstr("has no name")));
}

}  // namespace
}  // namespace tevako::agentfw
