/*
 * Exercises the consent that stands before deletions, refunds and other risky steps, and the
 * user's decision on publishing. allowDelete turns the risk text into a kind and a target, passes
 * if a stored grant covers it, and otherwise asks the hook or, without one, reads the user's
 * message. A yes is stored in the dialogue state as kind:target, so a later request for the same
 * target passes unasked. The fixture shares one state between Env and test, which lets a test
 * plant grants and read back what was recorded. ForbidsPublish keeps its decision in the same
 * state.
 */
#include "kernel/tool/consent.h"

#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/error.h"
#include "kernel/policy/reject.h"
#include "kernel/tool/api_catalog.h"
#include "support/matchers.h"

namespace tevako::kernel::tool {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// The whole wording is compared, so the refusal has to name the risk and tell the user how to
// confirm.
const std::string kNotConfirmed =
    "被拒（confirm_delete）：这句没有确认删除或高危操作。先问用户是否确认执行：%s。可以怎么做：用户回复「确认删除」后再调用";

// Works on a copy, because the template is shared; 2 is the length of the placeholder.
std::string notConfirmed(const std::string& risk) {
  std::string s = kNotConfirmed;
  return s.replace(s.find("%s"), 2, risk);
}
std::string wrongTarget(const std::string& target) {
  return "被拒（confirm_delete）：确认对象与本次操作不符，禁止扩大删除。本次目标：" + target +
         "。可以怎么做：只确认这一条路径后再执行";
}

// An Env over a dialogue state, with a fake AllowDelete hook that records
// what it was asked.
class ConsentTest : public ::testing::Test {
 protected:
  // The Env holds a pointer to the fixture's state, so grants made through it can be read in
  // grants().
  ConsentTest() { env_.State = &state_; }

  void withHook(core::Status answer) {
    // The answer is copied into the hook, which outlives this call. The risk arrives as a view and
    // is stored as a string of its own.
    env_.AllowDelete = [this, answer](const core::Context&, std::string_view risk) {
      asked_.emplace_back(risk);
      return answer;
    };
  }
  // A reference to the stored list itself: assigning to it plants grants, and reading it shows
  // what allowDelete recorded.
  std::vector<std::string>& grants() { return state_.Constraints.DeleteOK; }

  dialogue::State state_;
  Env env_;
  std::vector<std::string> asked_;
};

TEST(RiskTarget, CutsTheFirstPrefixAndTellsTheKind) {
  // A back-office function named first is a server deletion.
  const std::string fn = apiCatalog()[0].Name;
  struct Row {
    std::string risk;
    RiskKind kind;
    std::string target;
  };
  // The prefix and the blanks around the target are cut, while blanks inside it stay, as in 草稿/a
  // b.html. With nothing after the prefix the whole text serves as the target, so 退款订单 alone does
  // not yield an empty one. Text with no known prefix is of kind Other and stays whole.
  const std::vector<Row> rows = {
      {"删除 网页/关于.html", RiskKind::LocalDelete, "网页/关于.html"},
      {"  删除   草稿/a b.html  ", RiskKind::LocalDelete, "草稿/a b.html"},
      {"删除", RiskKind::LocalDelete, "删除"},
      {"删除 " + fn + " 01HZ", RiskKind::ServerDelete, fn + " 01HZ"},
      {"删除 " + fn, RiskKind::ServerDelete, fn},
      {"退款订单 123", RiskKind::Refund, "123"},
      {"退款订单", RiskKind::Refund, "退款订单"},
      {"更新订单快递单号 A-9", RiskKind::Express, "A-9"},
      {"覆盖全站主导航配置", RiskKind::Other, "覆盖全站主导航配置"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.risk);
    EXPECT_EQ(riskTarget(r.risk), (RiskTarget{r.kind, r.target}));
  }
}

TEST(Phrases, ConfirmAndPathTests) {
  // The message needs 确认 together with 删; a little punctuation or 只 may stand between them. Either
  // word alone is not enough, and 确定删除 does not count because it uses another word.
  for (std::string_view yes : {"确认删除 网页/a.html", "好，确认，只删这个", "确认,只删", "确认删", "那就确认，删吧"}) {
    EXPECT_TRUE(userConfirmsDelete(yes)) << yes;
  }
  for (std::string_view no : {"删除吧", "确认", "", "确定删除"}) EXPECT_FALSE(userConfirmsDelete(no)) << no;
  // A slash, a backslash or the word uuid in any letter case marks a path. A file name such as
  // a.html has none of these and is not taken for one.
  for (std::string_view yes : {"网页/a", "a\\b", "deletedoc UUID-1", "Uuid"}) EXPECT_TRUE(looksLikeRiskPath(yes)) << yes;
  for (std::string_view no : {"覆盖全站主导航配置", "123", "a.html"}) EXPECT_FALSE(looksLikeRiskPath(no)) << no;
}

TEST_F(ConsentTest, WithoutHookTheUsersMessageDecides) {
  struct Row {
    std::string name;
    std::string user;
    std::string risk;
    std::string refusal;  // "" = allowed
    std::vector<std::string> grants;
  };
  // A target that looks like a path must be named in the message, so 确认删除 alone does not cover
  // 网页/关于.html. The navigation text does not look like a path, and there 确认删 suffices. The two
  // refusals differ: one asks for a confirmation, the other says that it was given for something
  // else.
  const std::vector<Row> rows = {
      {"confirm names the path", "确认删除 网页/关于.html", "删除 网页/关于.html", "", {"local-delete:网页/关于.html"}},
      {"confirm without the path", "确认删除", "删除 网页/关于.html", wrongTarget("网页/关于.html"), {}},
      {"target not path-like", "确认删", "覆盖全站主导航配置", "", {"other:覆盖全站主导航配置"}},
      {"no confirmation", "把关于页删了", "删除 网页/关于.html", notConfirmed("删除 网页/关于.html"), {}},
      {"blank message", "  ", "退款订单 123", notConfirmed("退款订单 123"), {}},
      {"uuid target must be named", "确认删", "删除 a uuid", wrongTarget("a uuid"), {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The rows share one state, so a grant left by an earlier row would let a later one pass.
    grants().clear();
    env_.User = r.user;
    core::Status s = allowDelete(&env_, r.risk);
    if (r.refusal.empty()) {
      EXPECT_THAT(s, IsOk());
    } else {
      EXPECT_THAT(s, HasMessage(r.refusal));
      EXPECT_EQ(policy::RuleOf(s.error()), "confirm_delete");
    }
    // Refused rows expect an empty list: a refusal must not leave a grant behind.
    EXPECT_EQ(grants(), r.grants);
  }
}

TEST_F(ConsentTest, GrantedTargetPassesWithoutAskingAndRecordsNothing) {
  // The hook would refuse, so success shows that stored grants are looked at before it is called.
  withHook(core::Error("已取消删除"));
  grants() = {"local-delete:网页/关于.html"};
  EXPECT_THAT(allowDelete(&env_, "删除 网页/关于.html"), IsOk());
  EXPECT_THAT(asked_, IsEmpty());
  EXPECT_THAT(grants(), ElementsAre("local-delete:网页/关于.html"));
}

TEST_F(ConsentTest, HookDecidesAndItsErrorPassesThrough) {
  withHook(core::Error("已取消删除"));
  env_.User = "确认删除 网页/a.html";  // the hook, not the message, decides
  EXPECT_THAT(allowDelete(&env_, "删除 网页/a.html"), HasMessage("已取消删除"));
  EXPECT_THAT(asked_, ElementsAre("删除 网页/a.html"));
  EXPECT_THAT(grants(), IsEmpty());

  withHook(core::Status{});
  asked_.clear();
  EXPECT_THAT(allowDelete(&env_, "  删除 网页/a.html "), IsOk());
  // The hook gets the text with its outer blanks, while the grant below is stored under the
  // trimmed target.
  EXPECT_THAT(asked_, ElementsAre("  删除 网页/a.html "));  // the full risk text
  EXPECT_THAT(grants(), ElementsAre("local-delete:网页/a.html"));
  // Granted now: the next ask of the same target passes without the hook.
  EXPECT_THAT(allowDelete(&env_, "删除 网页/a.html"), IsOk());
  // Still the one question from before, so the second request was settled by the grant.
  EXPECT_EQ(asked_.size(), 1u);
}

// Consent never widens: only the same kind, and only the exact target or
// one beneath a granted folder by whole segments.
TEST_F(ConsentTest, GrantsDoNotWiden) {
  // Since the hook refuses everything, a row can pass through its stored grants alone.
  withHook(core::Error("已取消删除"));
  struct Row {
    std::string name;
    std::vector<std::string> granted;
    std::string risk;
    bool passes;
  };
  const std::string fn = apiCatalog()[0].Name;
  // Grant and target are compared segment by segment, with backslashes read as slashes and a
  // closing slash ignored. So 网页/旧版 covers 网页\旧版\a.html but not 网页/旧版2/a.html, although the text
  // begins alike. A grant for a file does not reach up to its folder, and 123 as a refund is
  // unrelated to 123 as a file.
  const std::vector<Row> rows = {
      {"same file", {"local-delete:网页/a.html"}, "删除 网页/a.html", true},
      {"beneath a granted folder", {"local-delete:网页/旧版"}, "删除 网页/旧版/a.html", true},
      {"backslash spelling beneath", {"local-delete:网页/旧版/"}, "删除 网页\\旧版\\a.html", true},
      {"folder holding the granted file", {"local-delete:网页/旧版/a.html"}, "删除 网页/旧版", false},
      {"sibling sharing a prefix", {"local-delete:网页/旧版"}, "删除 网页/旧版2/a.html", false},
      {"refund grant does not delete a file", {"refund:123"}, "删除 网页/123.html", false},
      {"refund grant does not delete 123", {"refund:123"}, "删除 123", false},
      {"file grant does not refund", {"local-delete:123"}, "退款订单 123", false},
      {"refund of the same order", {"refund:123"}, "退款订单 123", true},
      {"refund of another order", {"refund:123"}, "退款订单 1234", false},
      {"express is its own kind", {"refund:123"}, "更新订单快递单号 123", false},
      {"local grant is not a server deletion", {"local-delete:" + fn + " x"}, "删除 " + fn + " x", false},
      {"server grant", {"server-delete:" + fn + " x"}, "删除 " + fn + " x", true},
      {"navigation", {"other:覆盖全站主导航配置"}, "覆盖全站主导航配置", true},
      {"blank entry matches nothing", {"", "  ", "local-delete: "}, "删除 网页/a.html", false},
      // Entries stored before kinds: deletions only, and never by substring.
      {"old entry, folder", {"网页"}, "删除 网页/a.html", true},
      {"old entry, server deletion", {fn + " x"}, "删除 " + fn + " x", true},
      {"old entry contained in the target", {"网页"}, "删除 草稿/网页备份.html", false},
      {"old entry containing the target", {"网页/a.html"}, "删除 网页", false},
      {"old entry is not a refund", {"123"}, "退款订单 123", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    grants() = r.granted;
    asked_.clear();
    core::Status s = allowDelete(&env_, r.risk);
    if (r.passes) {
      EXPECT_THAT(s, IsOk());
      EXPECT_THAT(asked_, IsEmpty());
      // A target covered by a wider grant is not added as an entry of its own.
      EXPECT_EQ(grants(), r.granted);
    } else {
      EXPECT_THAT(s, HasMessage("已取消删除"));
      // A refused row must have reached the hook once, with the complete risk text.
      EXPECT_THAT(asked_, ElementsAre(r.risk));
    }
  }
}

TEST_F(ConsentTest, GrantIsStoredOnce) {
  // The target is trimmed before it is compared and stored, so the second call finds its equal.
  // The blank target of the third call is dropped, since an empty grant would name nothing.
  grantTarget(&env_, RiskTarget{RiskKind::Refund, " 123 "});
  grantTarget(&env_, RiskTarget{RiskKind::Refund, "123"});
  grantTarget(&env_, RiskTarget{RiskKind::Refund, "  "});
  EXPECT_THAT(grants(), ElementsAre("refund:123"));
  EXPECT_TRUE(allowsTarget(&env_, RiskTarget{RiskKind::Refund, "123"}));
  // An empty target is not covered even when other grants are stored.
  EXPECT_FALSE(allowsTarget(&env_, RiskTarget{RiskKind::Refund, ""}));
}

TEST_F(ConsentTest, BlockingHookEndsWithTheTurnContext) {
  core::Context turn = core::Context::background().withCancel();
  env_.Ctx = turn;
  // The hook is handed the turn's context, so waiting on it ends when the turn is cancelled, and
  // its error becomes the result.
  env_.AllowDelete = [](const core::Context& c, std::string_view) -> core::Status {
    c.wait();  // the operator never answers
    return *c.err();
  };
  // A second thread is needed because allowDelete blocks this one until the cancellation arrives.
  std::thread stop([&] { turn.cancel(); });
  core::Status s = allowDelete(&env_, "删除 网页/a.html");
  stop.join();
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().is(core::kCanceled));
  // A cancelled question is not a yes, so nothing is stored.
  EXPECT_THAT(grants(), IsEmpty());
}

// Without an Env there is neither a hook nor a message to consult, and the call passes. With an
// Env but no State the user's message still decides, but the yes cannot be remembered, so
// allowsTarget stays false afterwards.
TEST(Consent, AbsentEnvOrStateAllowsNothingStored) {
  EXPECT_THAT(allowDelete(nullptr, "删除 网页/a.html"), IsOk());
  Env env;  // no State: nothing can be granted or found
  env.User = "确认删除";
  EXPECT_THAT(allowDelete(&env, "覆盖全站主导航配置"), IsOk());
  EXPECT_FALSE(allowsTarget(&env, RiskTarget{RiskKind::Other, "覆盖全站主导航配置"}));
}

TEST(PublishPhrases, WantsAndForbids) {
  struct Row {
    std::string text;
    bool wants;
    bool forbids;
  };
  // A prohibition outweighs a wish in the same sentence: 同步到官网，但不要上线 forbids and does not also
  // count as wanting. A text that mentions neither is false for both, which ForbidsPublish needs
  // to tell a neutral message from a change of mind.
  const std::vector<Row> rows = {
      {"先别发布，只改草稿", false, true},
      {"改完上线", true, false},
      {"同步到官网，但不要上线", false, true},
      {"只留在草稿里", false, true},
      {"帮我发布首页", true, false},
      {"改一下标题", false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(userWantsPublish(r.text), r.wants);
    EXPECT_EQ(userForbidsPublish(r.text), r.forbids);
  }
}

TEST_F(ConsentTest, ForbidsPublishKeepsTheDecisionAcrossTurns) {
  // Permission is set in both places first, to show that a prohibition withdraws it from the Env
  // and from the stored state.
  env_.PublishOK = true;
  state_.Constraints.PublishOK = true;
  env_.User = "先别发布，只改草稿";
  EXPECT_TRUE(ForbidsPublish(&env_));
  EXPECT_TRUE(state_.Constraints.NoPublish);
  EXPECT_FALSE(env_.PublishOK);
  EXPECT_FALSE(state_.Constraints.PublishOK);

  env_.User = "把标题改短";  // neutral: the stored decision holds
  EXPECT_TRUE(ForbidsPublish(&env_));

  // A plain wish to publish lifts the stored prohibition; neutral words above did not.
  env_.User = "好了，上线吧";
  EXPECT_FALSE(ForbidsPublish(&env_));
  EXPECT_FALSE(state_.Constraints.NoPublish);

  env_.User = "同步到官网，不要上线";
  EXPECT_TRUE(ForbidsPublish(&env_));

  EXPECT_FALSE(ForbidsPublish(nullptr));
  // Without a State the prohibition still takes PublishOK away for this message, but there is
  // nowhere to keep it, so the neutral message that follows is no longer bound by it.
  Env bare;
  bare.User = "不要发布";
  bare.PublishOK = true;
  EXPECT_TRUE(ForbidsPublish(&bare));
  EXPECT_FALSE(bare.PublishOK);
  bare.User = "随便";
  EXPECT_FALSE(ForbidsPublish(&bare));
}

}  // namespace
}  // namespace tevako::kernel::tool
