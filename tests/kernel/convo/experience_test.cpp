/*
 * Pins the stored JSON of an experience and the short texts built from it. One sample record is
 * encoded, decoded again and turned into StepsText and Brief, so a change to a field shows in
 * several tests. stepCap is tested apart, because its answer also depends on a hook held outside
 * the step, which a test must remove before the next one runs.
 */
#include "kernel/convo/experience.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text.h"

namespace tevako::kernel::convo {
namespace {

// Installs a capability hook for one test and removes it again.
class HookScope {
 public:
  explicit HookScope(ToolCapabilityFn fn) { setToolCapabilityHook(std::move(fn)); }
  // Installs an empty hook and does not bring back an earlier one, so scopes must not be nested.
  ~HookScope() { setToolCapabilityHook({}); }
};

// The trigger holds <, > and & to exercise JSON escaping, and each step leaves different fields
// empty.
Experience sample() {
  Experience e;
  e.Caps = {"page-edit"};
  e.Trigger = "把 <首页> 标题改成 A&B";
  e.Steps = {{"", "local", "writefile", "草稿/首页.html"}, {"page-edit", "", "savepage", ""}};
  e.Result = "已改";
  e.Basis = {"草稿/首页.html"};
  e.Conclusion = "ok";
  return e;
}

TEST(Experience, JsonInDeclaredOrderAndBack) {
  const Experience e = sample();
  const std::string json = EncodeExperience(e);
  EXPECT_EQ(json,
            R"({"caps":["page-edit"],"trigger":"把 \u003c首页\u003e 标题改成 A\u0026B",)"
            R"("steps":[{"agent":"local","func":"writefile","args":"草稿/首页.html"},)"
            R"({"cap":"page-edit","func":"savepage"}],"result":"已改","basis":["草稿/首页.html"],"conclusion":"ok"})");
  EXPECT_EQ(DecodeExperience("  " + json + "\n"), e);

  Experience bare;
  bare.Steps = {{"", "", "f", ""}};
  // Trigger and result are written even when empty; the lists, the conclusion and a step's blank
  // fields are dropped.
  EXPECT_EQ(EncodeExperience(bare), R"({"trigger":"","steps":[{"func":"f"}],"result":""})");
  EXPECT_EQ(EncodeExperience(Experience{}), "");
  // Keys in any case, unknown keys ignored.
  auto read = DecodeExperience(R"({"STEPS":[{"Func":"f","x":1}],"Result":"r","more":{}})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Steps[0].Func, "f");
  EXPECT_EQ(read->Result, "r");
}

TEST(Experience, DecodeRefusals) {
  // At least one step is required, and one value of the wrong type refuses the whole record, as
  // with caps given as a string.
  for (const char* text : {"", "   ", "{", "[]", R"({"steps":[]})", R"({"trigger":"t"})", R"({"steps":{}})",
                           R"({"steps":[{"func":1}]})", R"({"steps":[{"func":"f"}],"caps":"page"})", "null"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(DecodeExperience(text), std::nullopt);
  }
}

TEST(Experience, StepCapabilityWithAndWithoutTheHook) {
  const Step own{" Page ", "local", "writefile", ""};
  const Step byAgent{"", " Local ", "unknown", ""};
  const Step byFunc{"", "local", "writefile", ""};
  // The order is own capability, hook answer for the function, then agent; the result is trimmed
  // and lower-cased.
  EXPECT_EQ(stepCap(own), "page");
  EXPECT_EQ(stepCap(byAgent), "local");
  EXPECT_EQ(stepCap(byFunc), "local");
  EXPECT_EQ(toolCapabilityHook("writefile"), "");
  {
    HookScope hook([](std::string_view func) { return func == "writefile" ? std::string(" Page-Edit ") : ""; });
    EXPECT_EQ(toolCapabilityHook("writefile"), "Page-Edit");
    EXPECT_EQ(stepCap(byFunc), "page-edit");
    EXPECT_EQ(stepCap(own), "page");  // the step's own capability comes first
    EXPECT_EQ(stepCap(byAgent), "local");  // the hook knows nothing of it
  }
  EXPECT_EQ(stepCap(byFunc), "local");
}

TEST(Experience, StepsTextAndBrief) {
  const Experience e = sample();
  EXPECT_EQ(e.StepsText(), "local｜writefile｜草稿/首页.html；page-edit｜savepage");
  EXPECT_EQ(e.Brief(), "结果：已改\n步骤：local｜writefile｜草稿/首页.html；page-edit｜savepage");
  Experience longOne = e;
  longOne.Result = std::string(300, 'r');
  const std::string brief = longOne.Brief();
  // The limit is 200 characters plus the ellipsis: 3 for the label and 197 of the result, which
  // leaves no room for the steps.
  EXPECT_EQ(core::text::count(brief), 201u);
  EXPECT_EQ(brief, "结果：" + std::string(197, 'r') + "…");
  EXPECT_TRUE(Experience{}.Empty());
  EXPECT_FALSE(e.Empty());
}

}  // namespace
}  // namespace tevako::kernel::convo
