/*
 * Pins how an agent's reply text becomes a result JSON of fixed shape, and how such a reply is
 * read back when it may be a failure. The first two tests feed AgentResult with plain text and
 * with replies that already are result objects; the later ones cover ParseFailResult and the
 * reason lookup. The expected JSON is compared as one string, so key order and the escaping of
 * angle brackets are part of the contract. Where a reply gives no reason of its own, the reason
 * comes from its wording.
 */
#include "kernel/dialogue/result.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tevako::kernel::dialogue {
namespace {

using ::testing::ElementsAre;

const std::vector<std::string> kTwoPaths{"网页/a.html", "网页/b.html"};

// Text that cannot be taken as a result object becomes say, trimmed at both ends, and status,
// reason, questions and next are worked out from it. JSON falls into this path too when it carries
// neither status nor say, or when a field has the wrong type; say then holds the escaped JSON
// itself.
TEST(AgentResult, PlainReplies) {
  struct Row {
    std::string name, reply;
    // A pointer, so that a row can tell "no list given" (null) from a given list.
    const std::vector<std::string>* changed;
    std::string want;
  };
  // Of several hand-back lines the last decides next: 换 api 来做 gives way to 拆成两项, and a last line
  // with nothing after the colon leaves next empty. Both the full-width and the ASCII colon end
  // the hand-back prefix.
  const std::vector<Row> rows = {
      {"completed", "  已改好 <首页>  ", &kTwoPaths,
       R"({"status":"completed","say":"已改好 \u003c首页\u003e","changed":["网页/a.html","网页/b.html"],"questions":[],"next":""})"},
      {"questions", "先问一下\n----需要补充的问题----\n1. 颜色？\n2. 尺寸？", nullptr,
       R"({"status":"need_user_choice","say":"先问一下\n----需要补充的问题----\n1. 颜色？\n2. 尺寸？","changed":[],)"
       R"("questions":["颜色？","尺寸？"],"next":""})"},
      {"begins with 失败", "失败：接口超出范围", nullptr,
       R"({"status":"failed","reason":"out_of_scope","say":"失败：接口超出范围","changed":[],"questions":[],"next":""})"},
      {"无法完成 and a missing id", "这项无法完成，缺少 uuid", nullptr,
       R"({"status":"failed","reason":"missing_input","say":"这项无法完成，缺少 uuid","changed":[],"questions":[],"next":""})"},
      {"hand-back lines, the last wins", "做不了\n请接待改派：换 api 来做\n请修改计划改派: 拆成两项 ", nullptr,
       R"({"status":"completed","say":"做不了\n请接待改派：换 api 来做\n请修改计划改派: 拆成两项","changed":[],)"
       R"("questions":[],"next":"拆成两项"})"},
      {"a blank hand-back clears next", "请接待改派：换 api\n请上一层改派：", nullptr,
       R"({"status":"completed","say":"请接待改派：换 api\n请上一层改派：","changed":[],"questions":[],"next":""})"},
      {"only a reason", R"({"reason":"tool_error"})", nullptr,
       R"({"status":"completed","say":"{\"reason\":\"tool_error\"}","changed":[],"questions":[],"next":""})"},
      {"wrong type", R"({"status":"failed","say":"x","changed":"网页/a.html"})", nullptr,
       R"({"status":"failed","reason":"tool_error","say":"{\"status\":\"failed\",\"say\":\"x\",\"changed\":\"网页/a.html\"}",)"
       R"("changed":[],"questions":[],"next":""})"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(AgentResult(r.reply, r.changed), r.want);
  }
}

// A reply with usable fields keeps say and next untrimmed, unlike plain text. A given list
// replaces the reply's own changed, so ["x"] becomes the two paths; with null, ["x"] stays. Keys
// match in any letter case, and an unknown reason such as "whatever" passes through here.
TEST(AgentResult, RepliesThatAreResults) {
  struct Row {
    std::string name, reply;
    const std::vector<std::string>* changed;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"failed without reason", R"({"status":"failed","say":"请选择一个方案","changed":["x"]})", &kTwoPaths,
       R"({"status":"failed","reason":"need_user","say":"请选择一个方案","changed":["网页/a.html","网页/b.html"],)"
       R"("questions":[],"next":""})"},
      {"own changed kept", R"({"Status":"failed","Reason":"whatever","say":" s ","changed":["x"],"next":" n "})", nullptr,
       R"({"status":"failed","reason":"whatever","say":" s ","changed":["x"],"questions":[],"next":" n "})"},
      {"empty status", R"({"status":"","say":"好了","questions":["q"]})", nullptr,
       R"({"status":"completed","say":"好了","changed":[],"questions":["q"],"next":""})"},
      {"other keys dropped", R"({"status":"failed","reason":"need_capability","say":"s","needs":["seo"],"artifacts":["a"],)"
       R"("circuit":"fetch_done","done_targets":["t"]})", nullptr,
       R"({"status":"failed","reason":"need_capability","say":"s","changed":[],"questions":[],"next":"",)"
       R"("circuit":"fetch_done","done_targets":["t"]})"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(AgentResult(r.reply, r.changed), r.want);
  }
}

TEST(ParseFailResult, ReadsBack) {
  FailResult plain = ParseFailResult("  这项无法完成，缺少 uuid  ");
  EXPECT_EQ(plain.Status, "failed");
  EXPECT_EQ(plain.Reason, "missing_input");
  EXPECT_EQ(plain.Say, "这项无法完成，缺少 uuid");

  // The wording of say outweighs the stated status: a "completed" that begins with 失败 is read as
  // failed.
  FailResult scoped = ParseFailResult(R"({"status":"completed","say":"失败了，超出能力"})");
  EXPECT_EQ(scoped.Status, "failed");
  EXPECT_EQ(scoped.Reason, "out_of_scope");

  // Status, next and circuit are trimmed on this path, and a reason outside the known set turns
  // into tool_error. Needs survives here, although AgentResult drops it.
  FailResult odd = ParseFailResult(R"({"status":" failed ","reason":"bogus","say":"","next":" 换人 ","needs":["seo"],)"
                                   R"("circuit":" checklist_read ","done_targets":["a"]})");
  EXPECT_EQ(odd.Status, "failed");
  EXPECT_EQ(odd.Reason, "tool_error");
  EXPECT_THAT(odd.Say, ::testing::StartsWith("{"));  // no say of its own: the whole reply
  EXPECT_EQ(odd.Next, "换人");
  EXPECT_THAT(odd.Needs, ElementsAre("seo"));
  EXPECT_EQ(odd.Circuit, "checklist_read");
  EXPECT_THAT(odd.DoneTargets, ElementsAre("a"));

  EXPECT_EQ(ParseFailResult(R"({"status":"need_user_choice","say":"选"})").Reason, "need_user");
  // With no reason given and nothing to go on in say, a next that reassigns the work yields
  // no_capability.
  EXPECT_EQ(ParseFailResult(R"({"status":"failed","say":"x","next":"改派 api"})").Reason, "no_capability");
  EXPECT_EQ(ParseFailResult(R"({"status":"failed","say":"x","needs":"seo"})").Status, "completed");  // wrong type: text
  EXPECT_EQ(ParseFailResult("").Status, "completed");
  EXPECT_EQ(ParseFailResult("[1]").Say, "[1]");
}

// The first matching row wins, so the order of the rows matters: 缺少标识，请选择 also asks for a choice,
// yet the missing input decides. Text that matches no row ends as tool_error.
TEST(InferFailReason, RowsInOrder) {
  EXPECT_EQ(inferFailReason("缺少标识，请选择"), "missing_input");
  EXPECT_EQ(inferFailReason("本角色做不了，请用户决定"), "no_capability");
  EXPECT_EQ(inferFailReason("需要确认范围"), "need_user");
  EXPECT_EQ(inferFailReason("任务有问题"), "out_of_scope");
  EXPECT_EQ(inferFailReason("接口 500"), "tool_error");
  EXPECT_EQ(inferFailReason("缺 UUID"), "tool_error");  // byte-exact
  EXPECT_TRUE(knownFailReason("context_overflow"));
  EXPECT_FALSE(knownFailReason("Tool_error"));
}

}  // namespace
}  // namespace tevako::kernel::dialogue
