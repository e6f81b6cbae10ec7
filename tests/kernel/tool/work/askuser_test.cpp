/*
 * Checks the tool that stops a run to put questions to the user. A first call either returns a
 * refusal as ordinary result text or raises an interrupt that carries the questions as both info
 * and state. On resume the same call runs again, finds the earlier interrupt in its frame, and
 * either returns the answer or interrupts once more. The ask count lives in the dialogue state and
 * the asking agent in Env, so the cases check both after each path.
 */
#include "kernel/tool/work/askuser.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agentfw/interrupt.h"
#include "agentfw/internal/run_state.h"
#include "kernel/dialogue/state.h"
#include "support/matchers.h"

namespace tevako::kernel::tool::work {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tevako::testing::ErrorIs;
using tevako::testing::IsOk;
using core::json::Json;
namespace internal = agentfw::internal;

// These texts are compared whole, so a change of wording in the tool must be made here too.
constexpr std::string_view kPlan =
    "失败：这是方案或步骤，不是缺信息。不要调用 askuser。把方案写在回复里交回；用户要执行时由程序派计划。";
constexpr std::string_view kTwice = "失败：同一任务已经追问两次。按已有信息把结论交回，不要再调用 askuser。";
constexpr std::string_view kNoAnswer = "用户没有回答，按已有信息继续。";

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Building the arguments through Json escapes line feeds and quotes in the question.
std::string questionsArg(std::string_view q) { return Json{{"questions", q}}.dump(); }

// Call contexts as the framework makes them: a first call, and a call made
// again on resume after it interrupted with `saved` under "int-1", with the
// run's resume data by interrupt id (none: a fresh map without entries).
agentfw::ToolCallContext firstCall() {
  // The frame has no previous interrupt, and that is what makes this a first call.
  auto frame = std::make_shared<internal::CallFrame>();
  frame->callId = "call-1";
  return internal::FrameAccess::make(core::Context::background(), frame);
}
agentfw::ToolCallContext resumedCall(std::string_view saved, std::map<std::string, std::string> resumeData) {
  auto frame = std::make_shared<internal::CallFrame>();
  frame->callId = "call-1";
  // The saved question serves as info and as state, in the same form in which a first ask raises
  // it.
  frame->previous = internal::LeafInterrupt{"int-1", Json(saved), Json(saved)};
  // The answers are keyed by interrupt id, so a test picks whether this call is the one answered
  // by using "int-1" or another id.
  frame->env.resumeData = std::make_shared<const std::map<std::string, std::string>>(std::move(resumeData));
  return internal::FrameAccess::make(core::Context::background(), frame);
}

// What an interrupt error carries: the interrupt id, its info and its state.
struct Raised {
  std::string id;
  Json info;
  Json state;
};
std::optional<Raised> raised(const core::Result<std::string>& r) {
  // A refusal is a successful result, so it gives nullopt here just as an unrelated error does.
  // Tests can then read has_value as "the tool really asked".
  if (r.ok() || !r.error().is(agentfw::kErrInterrupt)) return std::nullopt;
  const auto* signal = r.error().as<internal::InterruptSignal>();
  // The error must carry a leaf interrupt before its fields can be read.
  if (!signal || !signal->leaf) return std::nullopt;
  return Raised{signal->leaf->id, signal->leaf->info, signal->leaf->state};
}

class AskUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.State = &state_;
    // Title and body are joined with a bar, so one string shows both and any blanks at the ends of
    // the body stay visible.
    env_.Trace = [this](std::string_view title, std::string_view body) {
      traces_.push_back(std::string(title) + "|" + std::string(body));
    };
  }

  core::Result<std::string> ask(std::string_view agent, std::string_view argumentsJson) {
    // Each ask builds a new tool, so whatever is remembered between asks must sit in env_ or
    // state_ and not in the tool object.
    AskUser tool{std::string(agent), &env_};
    return tool.InvokableRun(firstCall(), argumentsJson);
  }

  dialogue::State state_;
  Env env_;
  std::vector<std::string> traces_;
};

TEST_F(AskUserTest, InfoIsTheOneQuestionParameter) {
  // Describing the tool needs no Env.
  AskUser tool{"local", nullptr};
  auto info = tool.Info(core::Context::background());
  ASSERT_THAT(info, IsOk());
  EXPECT_EQ(info->name, "askuser");
  EXPECT_EQ(info->desc, "向用户追问，等用户回答后再继续。只在缺信息或高风险操作前使用");
  EXPECT_THAT(info->params, ElementsAre(agentfw::ParameterInfo{"questions", "要问用户的问题，一行一条",
                                                               agentfw::ParamType::kString, true}));
}

TEST_F(AskUserTest, FirstAskInterruptsWithTheTrimmedQuestionsAndCounts) {
  auto r = ask("local", questionsArg("  要用哪张图？\n放在第几屏？  "));
  auto got = raised(r);
  ASSERT_TRUE(got.has_value());
  // Outer blanks are trimmed but the line feed between the two questions stays, as each line is
  // one question.
  EXPECT_EQ(got->info, Json("要用哪张图？\n放在第几屏？"));
  EXPECT_EQ(got->state, Json("要用哪张图？\n放在第几屏？"));
  EXPECT_EQ(env_.Asked, "local");
  EXPECT_EQ(state_.Constraints.AskWho, "local");
  EXPECT_EQ(state_.Constraints.AskN, 1);
  EXPECT_THAT(traces_, ElementsAre("追问用户 local|要用哪张图？\n放在第几屏？"));
}

TEST_F(AskUserTest, RefusalsAreResultTextsAndChangeNothing) {
  struct Row {
    const char* name;
    std::string args;
    std::string_view want;
  };
  // A misspelt key and empty arguments are treated like a blank question. 301 characters is one
  // over the limit and gets the same answer as text that spells out steps.
  const std::vector<Row> rows = {
      {"blank questions", questionsArg(" \n "), "失败：没有写要问的问题"},
      {"no questions key", R"({"question":"哪张图？"})", "失败：没有写要问的问题"},
      {"no arguments", "", "失败：没有写要问的问题"},
      {"301 characters", questionsArg(repeat("问", 301)), kPlan},
      {"a plan", questionsArg("第一步改首页，第二步发布，可以吗？"), kPlan},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = ask("local", row.args);
    // Refusals come back as successful results, so the model reads them as tool output and the run
    // goes on.
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(*r, row.want);
  }
  // A refused question must not use up one of the two asks, so neither the agent, the count nor
  // the trace may change.
  EXPECT_EQ(env_.Asked, "");
  EXPECT_EQ(state_.Constraints, dialogue::SessionConstraints{});
  EXPECT_THAT(traces_, IsEmpty());
}

TEST_F(AskUserTest, ThreeHundredCharactersAndSloppyArgumentsStillAsk) {
  // Exactly 300 characters still pass. The limit counts characters, since this text is 900 bytes
  // long in UTF-8.
  EXPECT_TRUE(raised(ask("local", questionsArg(repeat("问", 300)))).has_value());
  // Cut off by the model's output limit: the tolerant parser still reads it.
  auto cut = raised(ask("api", R"({"questions":"要删掉旧页吗？)"));
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->info, Json("要删掉旧页吗？"));
}

TEST_F(AskUserTest, AtMostTwoAsksPerAgentUntilTheKernelClearsTheCount) {
  EXPECT_TRUE(raised(ask("local", questionsArg("一？"))).has_value());
  EXPECT_TRUE(raised(ask("local", questionsArg("二？"))).has_value());
  EXPECT_EQ(state_.Constraints.AskN, 2);
  // The third ask by the same agent is refused, and the count stays at 2 instead of growing with
  // each try.
  auto third = ask("local", questionsArg("三？"));
  ASSERT_THAT(third, IsOk());
  EXPECT_EQ(*third, kTwice);
  EXPECT_EQ(state_.Constraints.AskN, 2);

  // Another agent starts its own count.
  EXPECT_TRUE(raised(ask("api", questionsArg("四？"))).has_value());
  EXPECT_EQ(state_.Constraints.AskWho, "api");
  // AskWho holds a single agent, so a different one replaces it and the count restarts at 1.
  EXPECT_EQ(state_.Constraints.AskN, 1);
  EXPECT_EQ(env_.Asked, "api");

  // A turn ended without open questions: the kernel clears both.
  state_.Constraints.AskWho = "local";
  state_.Constraints.AskN = 2;
  EXPECT_EQ(*ask("local", questionsArg("五？")), kTwice);
  state_.Constraints.AskWho.clear();
  state_.Constraints.AskN = 0;
  EXPECT_TRUE(raised(ask("local", questionsArg("五？"))).has_value());
}

TEST_F(AskUserTest, WithoutEnvItAsksWithoutCounting) {
  // Without an Env there is nowhere to count or trace, yet the question still interrupts and a
  // blank one is still refused.
  AskUser tool{"local", nullptr};
  auto got = raised(tool.InvokableRun(firstCall(), questionsArg("哪张图？")));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->info, Json("哪张图？"));
  EXPECT_EQ(*tool.InvokableRun(firstCall(), questionsArg("")), "失败：没有写要问的问题");
}

TEST_F(AskUserTest, ResumeTargetAnswersWithTheUsersWords) {
  AskUser tool{"local", &env_};
  // The arguments are empty, which would be refused on a first call; on resume the answer is
  // returned without looking at them.
  auto r = tool.InvokableRun(resumedCall("哪张图？", {{"int-1", "  第二张 \n"}}), "");
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(*r, "用户回答：第二张");
  // The result is trimmed, but the trace keeps the answer just as the user typed it.
  EXPECT_THAT(traces_, ElementsAre("用户回答 local|  第二张 \n"));

  // A blank answer does not ask again: the model is told to go on with what it has, and no trace
  // is added.
  for (std::string blank : {"", " \n\t"}) {
    SCOPED_TRACE("blank answer");
    auto none = tool.InvokableRun(resumedCall("哪张图？", {{"int-1", blank}}), questionsArg("哪张图？"));
    ASSERT_THAT(none, IsOk());
    EXPECT_EQ(*none, kNoAnswer);
  }
  EXPECT_EQ(traces_.size(), 1u);
  // Answering does not count as another ask.
  EXPECT_EQ(state_.Constraints, dialogue::SessionConstraints{});
}

TEST_F(AskUserTest, AnotherInterruptAnsweredAsksAgainUnderTheSameID) {
  AskUser tool{"local", &env_};
  // The resume data answers int-9, not this call's int-1, so the call must keep waiting. It raises
  // its saved question again and ignores the different one in the arguments.
  auto r = tool.InvokableRun(resumedCall("哪张图？", {{"int-9", "红色"}}), questionsArg("别的问题"));
  EXPECT_THAT(r, ErrorIs(agentfw::kErrInterrupt));
  auto got = raised(r);
  ASSERT_TRUE(got.has_value());
  // Keeping the id lets a later answer to int-1 still reach this call.
  EXPECT_EQ(got->id, "int-1");
  EXPECT_EQ(got->info, Json("哪张图？"));
  EXPECT_EQ(got->state, Json("哪张图？"));
  // Asking again after a resume is the same question still open, so it is neither counted nor
  // traced.
  EXPECT_EQ(state_.Constraints, dialogue::SessionConstraints{});
  EXPECT_THAT(traces_, IsEmpty());
}

}  // namespace
}  // namespace tevako::kernel::tool::work
