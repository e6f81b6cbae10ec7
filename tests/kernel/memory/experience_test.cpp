/*
 * Checks the record of how a request was carried out: its steps, capabilities, result and
 * conclusion. The tests cover its JSON forms, the short texts made from it, and the fingerprint
 * that treats runs differing only in page names as equal. Capabilities run through most of them:
 * they come from the step, from a process-wide hook or from the agent, and are normalised before
 * being compared. HookScope must be alive for the hook to have a say.
 */
#include "kernel/memory/experience.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text.h"

namespace tevako::kernel::memory {
namespace {

// Installs a capability hook for one test and removes it again.
class HookScope {
 public:
  explicit HookScope(ToolCapabilityFn fn) { setToolCapabilityHook(std::move(fn)); }
  // Clears the hook instead of putting back an earlier one, so scopes must not be nested.
  ~HookScope() { setToolCapabilityHook({}); }
};

// One step has an agent but no capability and the other the reverse, so both ways of labelling a
// step are covered. The trigger holds <, > and & to exercise the JSON escaping.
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

  // Empty fields are left out, except trigger and result, which are written even when blank. A
  // record without steps encodes to an empty string.
  Experience bare;
  bare.Steps = {{"", "", "f", ""}};
  EXPECT_EQ(EncodeExperience(bare), R"({"trigger":"","steps":[{"func":"f"}],"result":""})");
  EXPECT_EQ(EncodeExperience(Experience{}), "");
  // Keys in any case, unknown keys ignored.
  auto read = DecodeExperience(R"({"STEPS":[{"Func":"f","x":1}],"Result":"r","more":{}})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Steps[0].Func, "f");
  EXPECT_EQ(read->Result, "r");
}

// Valid JSON is not enough: there must be at least one step, and one field of the wrong type
// rejects the whole record, as with "caps":"page" beside a good step.
TEST(Experience, DecodeRefusals) {
  for (const char* text : {"", "   ", "{", "[]", R"({"steps":[]})", R"({"trigger":"t"})", R"({"steps":{}})",
                           R"({"steps":[{"func":1}]})", R"({"steps":[{"func":"f"}],"caps":"page"})", "null"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(DecodeExperience(text), std::nullopt);
  }
}

// The order is the step's own capability, then the hook's answer for its function, then the agent.
// The result is trimmed and lower-cased.
TEST(Experience, StepCapabilityWithAndWithoutTheHook) {
  const Step own{" Page ", "local", "writefile", ""};
  const Step byAgent{"", " Local ", "unknown", ""};
  const Step byFunc{"", "local", "writefile", ""};
  EXPECT_EQ(stepCap(own), "page");
  EXPECT_EQ(stepCap(byAgent), "local");
  EXPECT_EQ(stepCap(byFunc), "local");
  EXPECT_EQ(toolCapabilityHook("writefile"), "");
  {
    // An empty answer means that the hook does not know the function, which lets stepCap go on to
    // the agent.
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
  // The limit counts characters, not bytes: 3 for "结果：" and 197 of the r's make 200, and the
  // ellipsis is one more. The steps no longer fit.
  EXPECT_EQ(core::text::count(brief), 201u);
  EXPECT_EQ(brief, "结果：" + std::string(197, 'r') + "…");
  EXPECT_TRUE(Experience{}.Empty());
  EXPECT_FALSE(e.Empty());
}

TEST(Experience, CapabilityLists) {
  // Names are trimmed, lower-cased, stripped of blanks and duplicates, and sorted.
  EXPECT_EQ(NormalizeCaps({" SEO ", "page", "", "seo", "Nav"}), (std::vector<std::string>{"nav", "page", "seo"}));
  // An agent that is a plain executor, such as "local" or "后台维护", is not a capability, so only
  // "Page" remains.
  EXPECT_EQ(CapsFromSteps({{"", "local", "x", ""}, {"", "后台维护", "y", ""}, {"Page", "", "z", ""}, {"", "", "w", ""}}),
            (std::vector<std::string>{"page"}));
  EXPECT_TRUE(CapsOverlap({"Page"}, {"seo", "page"}));
  EXPECT_FALSE(CapsOverlap({}, {}));
  EXPECT_TRUE(CapsEqual({"seo", "Page"}, {"page", "seo", "seo"}));
  EXPECT_TRUE(CapsEqual({}, {" "}));
  // Two shared names out of three distinct ones. With one list empty the result is 0.
  EXPECT_DOUBLE_EQ(CapsJaccard({"page", "seo"}, {"seo", "nav", "page"}), 2.0 / 3.0);
  EXPECT_EQ(CapsJaccard({}, {"page"}), 0);
}

// The order differs from stepCap: here the hook overrides even a capability that the step already
// names, so "own" becomes "Page".
TEST(Experience, PrepareTakesTheHookFirst) {
  HookScope hook([](std::string_view func) { return func == "writefile" ? std::string(" Page ") : ""; });
  Experience e;
  e.Caps = {" Page "};
  e.Steps = {{"", "local", "writefile", ""}, {"", "local", "unknown", ""}, {"seo", "", "readfile", ""},
             {"own", "", "writefile", ""}};
  PrepareExperience(e);
  EXPECT_EQ(e.Steps[0].Cap, "Page");  // trimmed, not lower-cased
  EXPECT_EQ(e.Steps[1].Cap, "local");
  EXPECT_EQ(e.Steps[2].Cap, "seo");
  EXPECT_EQ(e.Steps[3].Cap, "Page");  // the hook wins over the step's own
  EXPECT_EQ(e.Caps, (std::vector<std::string>{"page", "seo"}));  // "local" is an executor, left out
}

TEST(Experience, GeneralisedArgumentsAndFingerprint) {
  // Page paths become placeholders by folder while other arguments stay as they are.
  EXPECT_EQ(GeneralizeStepArgs("草稿/关于.html，标题=新"), "{草稿页}，标题=新");
  // Both .htm and .html are recognised, but the extension is matched with its case, so index.HTML
  // is left alone.
  EXPECT_EQ(GeneralizeStepArgs(" 网页/a.htm ，文档/合同.docx，x/b.html，网页/index.HTML"),
            "{站点页}，{文档}，{目标页面}，网页/index.HTML");
  EXPECT_EQ(GeneralizeStepArgs(""), "");

  Experience a;
  a.Steps = {{"page", "", " WriteFile ", "草稿/甲.html，标题=新"}};
  a.Conclusion = "ok";
  Experience b = a;
  // The two drafts share one placeholder, and Caps and Trigger are not part of the fingerprint, so
  // it stays equal.
  b.Steps[0].Args = "草稿/乙.html，标题=新";
  b.Caps = {"other"};
  b.Trigger = "another request";
  EXPECT_EQ(a.Fingerprint(), b.Fingerprint());
  EXPECT_EQ(a.Fingerprint().size(), 64u);
  EXPECT_EQ(a.GeneralizedStepsText(), "page｜ WriteFile ｜{草稿页}，标题=新");
  b.Conclusion = "fail";
  EXPECT_NE(a.Fingerprint(), b.Fingerprint());
  // Starting again from a undoes the changed conclusion, so the arguments are the only difference
  // tested next.
  b = a;
  b.Steps[0].Args = "标题=旧";
  EXPECT_NE(a.Fingerprint(), b.Fingerprint());
  EXPECT_EQ(Experience{}.Fingerprint(), "");
}

TEST(Experience, StepsAndBasisJson) {
  Experience e;
  e.Caps = {"SEO", "page"};
  e.Steps = {{"page", "local", "writefile", "a"}};
  e.Conclusion = "ok";
  e.Trigger = "not stored here";
  // This form holds caps, steps and conclusion; the trigger is left out and comes back empty. Caps
  // are normalised on the way.
  const std::string json = encodeSteps(e);
  EXPECT_EQ(json, R"({"caps":["page","seo"],"steps":[{"cap":"page","agent":"local","func":"writefile","args":"a"}],"conclusion":"ok"})");
  Experience back = decodeSteps(json);
  EXPECT_EQ(back.Caps, (std::vector<std::string>{"page", "seo"}));
  EXPECT_EQ(back.Steps, e.Steps);
  EXPECT_EQ(back.Conclusion, "ok");
  EXPECT_EQ(back.Trigger, "");

  // Older rows: a bare list of steps, prepared on reading.
  Experience bare = decodeSteps(R"( [{"agent":"Local","func":"readfile"},{"cap":"nav","func":"savenav"}] )");
  EXPECT_EQ(bare.Steps.size(), 2u);
  // The missing capability is filled from the agent, in lower case, yet "local" stays out of Caps
  // because it is an executor.
  EXPECT_EQ(bare.Steps[0].Cap, "local");
  EXPECT_EQ(bare.Caps, (std::vector<std::string>{"nav"}));
  // Unreadable text yields an empty record here, where DecodeExperience would return nothing at
  // all.
  for (const char* bad : {"", "  ", "{", R"({"steps":"x"})", "[1]", "null"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(decodeSteps(bad).Empty());
  }

  EXPECT_EQ(encodeBasis({}), "");
  EXPECT_EQ(encodeBasis({"网页/a.html", "uuid-1"}), R"(["网页/a.html","uuid-1"])");
  EXPECT_EQ(decodeBasis(R"(["网页/a.html","uuid-1"])"), (std::vector<std::string>{"网页/a.html", "uuid-1"}));
  EXPECT_TRUE(decodeBasis("").empty());
  // One entry that is not a string discards the whole list, including the valid "a".
  EXPECT_TRUE(decodeBasis(R"(["a",1])").empty());
  EXPECT_TRUE(decodeBasis(R"({"a":"b"})").empty());
}

}  // namespace
}  // namespace tevako::kernel::memory
