/*
 * Checks the wording of policy refusals, their counters and the way a rule is read back from an
 * error. RejectText and Reject build the same text from rule, reason and hint, and both add to a
 * counter for that rule. RuleOf later recovers the rule from the message, even after callers have
 * put their own text in front. Since the counters are shared by the whole process, the tests
 * compare differences or use rule names of their own.
 */
#include "kernel/policy/reject.h"

#include <algorithm>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"

namespace tevako::kernel::policy {
namespace {

using tevako::testing::HasMessage;

// The counters are process-wide and only grow, so tests read them by rule
// and use rules of their own.
int64_t countOf(std::string_view rule) {
  for (const Hit& h : Counts()) {
    if (h.Rule == rule) return h.N;
  }
  // A rule that was never refused has no entry, so it reads as 0 and can serve as a starting
  // value.
  return 0;
}

TEST(PolicyReject, WordsTheRefusal) {
  struct Row {
    const char* name;
    std::string rule, reason, hint, want;
  } rows[] = {
      {"with hint", "no_publish", "当前会话已设定不要发布。不要调用 savepage", "只留草稿，或等用户明确允许发布",
       "被拒（no_publish）：当前会话已设定不要发布。不要调用 savepage。可以怎么做：只留草稿，或等用户明确允许发布"},
      {"empty hint", "site_sweep", "禁止无路径的全站查找", "", "被拒（site_sweep）：禁止无路径的全站查找"},
      {"blank hint", "x_rule", "理由", " \n\t\n ", "被拒（x_rule）：理由"},
      {"reason and hint trimmed of blanks, tabs, line feeds", "x_rule", "\n 理由\t", "\t提示 \n",
       "被拒（x_rule）：理由。可以怎么做：提示"},
      {"ideographic space kept", "x_rule", "理由", "\u3000提示", "被拒（x_rule）：理由。可以怎么做：\u3000提示"},
      {"carriage return is not trimmed", "x_rule", "理由\r", "", "被拒（x_rule）：理由\r"},
      {"rule as passed", " odd rule ", "r", "", "被拒（ odd rule ）：r"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Both calls count a refusal under the row's rule, so the odd rule names of this table also
    // show up in the counter line of a later test.
    EXPECT_EQ(RejectText(row.rule, row.reason, row.hint), row.want);
    EXPECT_THAT(Reject(row.rule, row.reason, row.hint), HasMessage(row.want));
  }
}

TEST(PolicyReject, CountsEveryRefusalPerRuleAcrossThreads) {
  // Starting values are taken before the threads run, so refusals counted earlier under these
  // rules do not disturb the totals.
  int64_t before = countOf("test_threads");
  int64_t beforeEmpty = countOf("");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 250; ++i) {
        // Alternates the two entry points: 125 refusals through each per thread. Both must count
        // exactly once for the sum of 8 * 250 = 2000.
        if (i % 2) {
          (void)Reject("test_threads", "r", "h");
        } else {
          (void)RejectText("test_threads", "r", "");
        }
      }
    });
  }
  // The counters may be read only after the join; before it some refusals could still be under
  // way.
  for (auto& t : threads) t.join();
  EXPECT_EQ(countOf("test_threads") - before, 2000);
  (void)RejectText("", "r", "");
  // An empty rule is counted like another one, under the empty name.
  EXPECT_EQ(countOf("") - beforeEmpty, 1);
}

TEST(PolicyReject, FormatsCountersAsOneLine) {
  (void)Reject("test_fmt_a", "r", "");
  (void)Reject("test_fmt_a", "r", "");
  (void)RejectText("test_fmt_b", "r", "");
  std::string line = FormatCounts();
  // Other tests of this program count rules with blanks in them (rules are
  // used as passed), so the line is checked hit by hit: every counter once,
  // joined by single blanks, nothing else.
  std::vector<Hit> hits = Counts();
  // Starts with the separators: n fields need n - 1 blanks. The refusals above guarantee at least
  // one hit, so the unsigned subtraction cannot wrap.
  size_t want = hits.size() - 1;
  for (const Hit& h : hits) {
    std::string field = h.Rule + "=" + std::to_string(h.N);
    EXPECT_THAT(line, ::testing::HasSubstr(field));
    want += field.size();
  }
  // The length catches what the substring checks cannot, such as a field printed twice or a
  // trailing blank.
  EXPECT_EQ(line.size(), want);
  EXPECT_THAT(line, ::testing::HasSubstr("test_fmt_a=2"));
  EXPECT_THAT(line, ::testing::HasSubstr("test_fmt_b=1"));
}

TEST(PolicyRuleOf, ReadsTheRuleBackOutOfAnyError) {
  core::Error wrapped = Reject("tool_hold", "同一错误已经出现过，本轮不要再调用 readfile", "交回上一层说明原因，不要重试")
                            .wrap("工具 readfile 失败：");
  // The refusal marker is searched for inside the message, so the prefix added by wrap does not
  // hide it. Blanks around the rule are trimmed, and a marker without its closing bracket gives no
  // rule.
  EXPECT_EQ(RuleOf(wrapped), "tool_hold");
  EXPECT_EQ(RuleOf(core::Error("被拒（ spaced ）：x")), "spaced");
  EXPECT_EQ(RuleOf(core::Error("没有拒绝")), "");
  EXPECT_EQ(RuleOf(core::Error("被拒（没有收尾")), "");
  EXPECT_EQ(RuleOf(nullptr), "");

  EXPECT_TRUE(SkipRepeatLock(Reject("publish_review", "发布前要先由验收核对发布对象。", "")
                                 .wrap("savepage: ")));
  // The exemption hangs on the rule publish_review, wrapped or not; a similar name like
  // publish_list does not get it.
  EXPECT_FALSE(SkipRepeatLock(Reject("publish_list", "r", "")));
  EXPECT_FALSE(SkipRepeatLock(nullptr));
}

}  // namespace
}  // namespace tevako::kernel::policy
