/*
 * Checks how a dialogue State is kept in a site's store between turns. Save writes the state as
 * one row, and Load merges that row into the state it is given, where values already held win over
 * stored ones. Checkpoints keeps the bytes of an interrupted agent run in the same site, and
 * DropCheckpoint forgets that run together with the ids pointing to it. The tests go both through
 * these calls and around them, reading or writing the row directly, so an error in Save cannot be
 * hidden by a matching one in Load.
 */
#include "kernel/dialogue/state.h"

#include <filesystem>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../../agentfw/fakes.h"
#include "agentfw/interrupt.h"
#include "agentfw/runner.h"
#include "core/json.h"
#include "../memory/site_helpers.h"
#include "../work/work_helpers.h"

namespace tevako::kernel::dialogue {

using namespace work;

namespace {

using ::testing::Optional;
using testing::item;
using testing::listOf;
using tevako::testing::ErrorIs;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// Adds nothing to the base fixture; it gives these tests a suite name of their own while they use
// its temporary site and row helpers.
class StateTest : public testing::SiteTest {};

// A row with every column set to a text of its own.
localfs::SessionState fullRow() {
  localfs::SessionState r;
  r.Summary = "摘要";
  r.LastUser = "上次问";
  r.LastReply = "上次答";
  r.LastAgent = "本地执行";
  r.PendingQuestion = "选哪个？";
  r.GuideOn = true;
  // The checkpoint id, the interrupt id and the ask calls below belong to one interrupted run.
  // Load takes or leaves them together, so a change to one of them here affects the rows about
  // checkpoints.
  r.CheckpointID = "turn";
  r.InterruptID = "interrupt-1";
  r.PendingExperience = R"({"steps":[{"func":"writefile"}]})";
  r.AskCalls = "[1]";
  r.PendingPlan = "方案";
  r.PendingWork = R"({"items":[{"who":"local","what":"x","status":""}]})";
  // Stored as JSON text, so Load has to decode it; the value must stay decodable for the tests
  // that expect NoPublish after loading.
  r.Constraints = R"({"no_publish":true})";
  r.TopicCut = 7;
  r.SessionID = "chat-1";
  r.WorkID = "w-1";
  r.ResumeWork = "w-0";
  r.ResumeInject = true;
  return r;
}

// Fields at their default are left out of the encoded text, and the keys come in a fixed order
// because the result is compared as a string.
TEST(Constraints, JsonOfSetFieldsOnly) {
  SessionConstraints all;
  all.NoPublish = all.DraftOnly = all.PaintDown = all.PublishOK = true;
  all.DeleteOK = {"网页/a.html"};
  all.LastTopic = "新话题";
  all.AskWho = "接待";
  all.AskN = 2;
  EXPECT_EQ(EncodeConstraints(all),
            R"({"no_publish":true,"draft_only":true,"paint_down":true,"delete_ok":["网页/a.html"],)"
            R"("last_topic":"新话题","publish_ok":true,"ask_who":"接待","ask_n":2})");
  SessionConstraints paint;
  paint.PaintDown = true;
  EXPECT_EQ(EncodeConstraints(paint), R"({"paint_down":true})");

  // Decoding is more lenient than encoding: keys match in any letter case, unknown keys are
  // skipped and a null list is accepted. A value of the wrong type is still an error, as the
  // quoted "3" and the top-level array below show.
  auto back = DecodeConstraints(R"({"No_Publish":true,"ASK_N":3,"other":[1],"delete_ok":null})");
  ASSERT_THAT(back, IsOk());
  EXPECT_TRUE(back->NoPublish);
  EXPECT_EQ(back->AskN, 3);
  EXPECT_THAT(DecodeConstraints(R"({"ask_n":"3"})"), ErrorIs(core::json::kErrWrongType));
  EXPECT_THAT(DecodeConstraints("[]"), ErrorIs(core::json::kErrWrongType));
}

// active() decides whether Load keeps the state's own constraints or takes the stored ones, so
// these rows also fix when stored constraints are overridden.
TEST(Constraints, Active) {
  struct Row {
    std::string name;
    std::function<void(SessionConstraints&)> set;
    bool want;
  };
  // Whitespace does not make a topic or an asker count, and a count has to be above zero. A delete
  // list counts by its length, so a list holding one empty text is active.
  const std::vector<Row> rows = {
      {"nothing", [](SessionConstraints&) {}, false},
      {"blank topic and asker", [](SessionConstraints& c) { c.LastTopic = c.AskWho = " \t"; }, false},
      {"negative count", [](SessionConstraints& c) { c.AskN = -1; }, false},
      {"count", [](SessionConstraints& c) { c.AskN = 1; }, true},
      {"topic", [](SessionConstraints& c) { c.LastTopic = "接着"; }, true},
      {"delete list", [](SessionConstraints& c) { c.DeleteOK = {""}; }, true},
      {"publish allowed", [](SessionConstraints& c) { c.PublishOK = true; }, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SessionConstraints c;
    r.set(c);
    EXPECT_EQ(c.active(), r.want);
  }
}

// The row is compared as a whole, so a column that is missed, or filled from the wrong field,
// fails the test; the short texts differ from one another for that reason.
TEST_F(StateTest, SaveWritesEveryFieldButTheMemoOfThePortrait) {
  State s;
  s.LastUser = " 问 ";  // texts are saved untrimmed
  s.LastReply = "答";
  s.LastAgent = "接待";
  s.PendingQuestion = "Q";
  s.CheckpointID = "turn";
  s.InterruptID = "i-1";
  s.Summary = "S";
  // Set on purpose although want below has no counterpart for it: the portrait is not stored.
  s.Known = "商业意图采集：花店";
  s.GuideOn = true;
  s.PendingExperience = "E";
  s.AskCalls = "[]";
  s.PendingPlan = "P";
  s.PendingWork = "W";
  s.TopicCut = 9;
  s.SessionID = "chat-9";
  s.WorkID = "w-9";
  s.ResumeWork = "w-8";
  s.ResumeInject = true;
  ASSERT_THAT(Save(site(), s), IsOk());

  localfs::SessionState want;
  want.Summary = "S";
  want.LastUser = " 问 ";
  want.LastReply = "答";
  want.LastAgent = "接待";
  want.PendingQuestion = "Q";
  want.GuideOn = true;
  want.CheckpointID = "turn";
  want.InterruptID = "i-1";
  want.PendingExperience = "E";
  want.AskCalls = "[]";
  want.PendingPlan = "P";
  want.PendingWork = "W";
  want.Constraints = "";  // all clear: the empty text, not "{}"
  want.TopicCut = 9;
  want.SessionID = "chat-9";
  want.WorkID = "w-9";
  want.ResumeWork = "w-8";
  want.ResumeInject = true;
  EXPECT_EQ(row(), want);

  // The second save replaces the row of the first, and one set flag is enough to turn the empty
  // constraints text into JSON.
  s.Constraints.PaintDown = true;
  ASSERT_THAT(Save(site(), s), IsOk());
  EXPECT_EQ(row().Constraints, R"({"paint_down":true})");

  // What was saved comes back whole, except the portrait.
  State loaded;
  ASSERT_THAT(Load(site(), &loaded), IsOk());
  State expected = s;
  // The one difference between what was saved and what comes back, since the row has no portrait
  // to load.
  expected.Known.clear();
  EXPECT_EQ(loaded, expected);
}

// The merge works partly by groups. The last user text and reply stay together, as do the three
// ids of an interrupted run, because mixing old and new members would pair a reply with the wrong
// question or an interrupt with the wrong run.
TEST_F(StateTest, LoadFillsOnlyEmptyFields) {
  saveRow(fullRow());
  struct Row {
    std::string name;
    std::function<void(State&)> before;
    std::function<void(State&)> want;  // applied to the fully loaded state
  };
  const std::vector<Row> rows = {
      {"empty state takes everything", [](State&) {}, [](State&) {}},
      {"summary kept", [](State& s) { s.Summary = "我的"; }, [](State& s) { s.Summary = "我的"; }},
      {"blank summary replaced", [](State& s) { s.Summary = "  "; }, [](State&) {}},
      {"reply without user keeps both",
       [](State& s) { s.LastReply = "新答"; },
       [](State& s) {
         // The stored 上次问 must not appear here: the state already had a reply, so its empty user
         // text is kept as it is.
         s.LastUser = "";
         s.LastReply = "新答";
       }},
      {"no checkpoint takes all three ids",
       [](State& s) {
         // These leftovers are replaced because the checkpoint id is empty, and that id alone
         // decides for the group.
         s.InterruptID = "old";
         s.AskCalls = "old";
       },
       [](State&) {}},
      {"own checkpoint keeps all three",
       [](State& s) {
         s.CheckpointID = "mine";
         s.InterruptID = "";
       },
       [](State& s) {
         s.CheckpointID = "mine";
         s.InterruptID = "";
         s.AskCalls = "";
       }},
      {"active constraints ignore the stored ones",
       [](State& s) { s.Constraints.PaintDown = true; },
       [](State& s) {
         // Cleared first because the baseline carries the stored no_publish, and stored
         // constraints are not merged into active ones.
         s.Constraints = {};
         s.Constraints.PaintDown = true;
       }},
      {"flags and numbers",
       [](State& s) {
         s.GuideOn = true;
         // A number that is already set wins: 3 stays although the row holds 7.
         s.TopicCut = 3;
       },
       [](State& s) { s.TopicCut = 3; }},
      {"portrait untouched", [](State& s) { s.Known = "K"; }, [](State& s) { s.Known = "K"; }},
  };
  // The baseline for the table, loaded into an empty state; a row's want function edits a copy of
  // it. The checks below make sure that it was really filled, since some rows would also pass if
  // Load did nothing.
  State all;
  ASSERT_THAT(Load(site(), &all), IsOk());
  EXPECT_EQ(all.Summary, "摘要");
  EXPECT_EQ(all.InterruptID, "interrupt-1");
  EXPECT_TRUE(all.Constraints.NoPublish);
  EXPECT_TRUE(all.ResumeInject);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    State s;
    r.before(s);
    ASSERT_THAT(Load(site(), &s), IsOk());
    State want = all;
    r.want(want);
    EXPECT_EQ(s, want);
  }

  // A stored interrupt id replaces the state's even when it is empty.
  localfs::SessionState noInterrupt = fullRow();
  noInterrupt.InterruptID = "";
  saveRow(noInterrupt);
  State s;
  s.InterruptID = "old";
  ASSERT_THAT(Load(site(), &s), IsOk());
  EXPECT_EQ(s.InterruptID, "");
  EXPECT_EQ(s.CheckpointID, "turn");
}

// Constraints that cannot be read must not cost the user the rest of the dialogue: "yes" is no
// boolean, so they stay at their defaults, while Load succeeds and fills the other fields.
TEST_F(StateTest, LoadIgnoresConstraintsThatDoNotDecode) {
  localfs::SessionState r = fullRow();
  r.Constraints = R"({"no_publish":"yes"})";
  saveRow(r);
  State s;
  ASSERT_THAT(Load(site(), &s), IsOk());
  EXPECT_EQ(s.Constraints, SessionConstraints{});
  EXPECT_EQ(s.Summary, "摘要");
}

// A blank folder means there is no store, which counts as success rather than failure. Save and
// Load then leave the state as it is, but DropCheckpoint still clears the three ids in memory.
TEST_F(StateTest, BlankFolderAndMissingState) {
  State s;
  s.CheckpointID = "turn";
  s.InterruptID = "i";
  s.AskCalls = "[]";
  s.Summary = "keep";
  EXPECT_THAT(Save("  ", s), IsOk());
  EXPECT_THAT(Load(" ", &s), IsOk());
  EXPECT_EQ(s.Summary, "keep");
  EXPECT_THAT(Load(site(), nullptr), IsOk());
  EXPECT_THAT(DropCheckpoint("", &s), IsOk());
  EXPECT_EQ(s.CheckpointID, "");
  EXPECT_EQ(s.InterruptID, "");
  EXPECT_EQ(s.AskCalls, "");
  EXPECT_EQ(s.Summary, "keep");
  // None of the calls above may create the database, including the Load that got a real folder but
  // no state to fill.
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "site.db"));
}

TEST_F(StateTest, StoreFailuresComeBackAndLeaveTheStateAlone) {
  // A regular file in the place of the site folder makes opening the store fail.
  tmp_.write("file", "not a folder");
  const std::string bad = (tmp_ / "file").string();
  State s;
  s.Summary = "keep";
  EXPECT_FALSE(Save(bad, s).ok());
  s.Summary = "";
  s.LastAgent = "mine";
  EXPECT_FALSE(Load(bad, &s).ok());
  EXPECT_EQ(s.LastAgent, "mine");
  // Without a state there is nothing to clear in memory, but the store's failure is still
  // reported.
  EXPECT_FALSE(DropCheckpoint(bad, nullptr).ok());
  Checkpoints cp(bad);
  // An unreadable store is an error, distinct from the successful nullopt that means no
  // checkpoint.
  EXPECT_FALSE(cp.Get(core::Context::background(), "turn").ok());
  EXPECT_FALSE(cp.Set(core::Context::background(), "turn", "x").ok());
}

// A store failure reaches the caller with what the dialogue was doing in
// front, the store's own error kept as the cause.
TEST_F(StateTest, StoreFailuresSayWhatTheDialogueWasDoing) {
  tmp_.write("file", "not a folder");
  const std::string bad = (tmp_ / "file").string();
  auto opened = localfs::OpenDir(bad);
  ASSERT_FALSE(opened.ok());
  // The bare error from opening the same folder directly, against which the cause of the wrapped
  // errors is matched.
  const core::Error store = opened.error();
  const auto ctx = core::Context::background();
  State s;
  Checkpoints cp(bad);
  // An entry holds a label, the status a call returned and the text expected in front of the
  // store's error. For the checkpoint calls that text includes the id that was asked for.
  expectStoreFailures({
      {"save", Save(bad, s), "saving the dialogue state: "},
      {"load", Load(bad, &s), "loading the dialogue state: "},
      {"drop", DropCheckpoint(bad, nullptr), "dropping the checkpoint: "},
      {"get", statusOf(cp.Get(ctx, "turn")), "reading checkpoint turn: "},
      {"set", cp.Set(ctx, "turn", "x"), "saving checkpoint turn: "},
  }, store);
}

// A site has a single checkpoint slot. Setting another id replaces the stored run, and asking for
// an id other than the stored one gives nullopt rather than an error.
TEST_F(StateTest, OneCheckpointPerSite) {
  const auto ctx = core::Context::background();
  Checkpoints cp(site());
  EXPECT_THAT(cp.Get(ctx, "turn"), IsOk());
  EXPECT_EQ(*cp.Get(ctx, "turn"), std::nullopt);
  // The length is passed explicitly because a plain literal would end at the zero byte; the run is
  // binary data and must come back with all 3 bytes.
  ASSERT_THAT(cp.Set(ctx, "turn", std::string("a\0b", 3)), IsOk());
  EXPECT_THAT(*cp.Get(ctx, "turn"), Optional(std::string("a\0b", 3)));
  EXPECT_EQ(*cp.Get(ctx, "other"), std::nullopt);
  ASSERT_THAT(cp.Set(ctx, "other", "b"), IsOk());
  EXPECT_EQ(*cp.Get(ctx, "turn"), std::nullopt);
  // A new Checkpoints value finds the run, so the data lives in the site and not in the object.
  EXPECT_THAT(*Checkpoints(site()).Get(ctx, "other"), Optional(std::string("b")));
  ASSERT_THAT(cp.Set(ctx, "other", ""), IsOk());
  EXPECT_EQ(*cp.Get(ctx, "other"), std::nullopt);  // empty bytes are no checkpoint

  // Dropping forgets the stored run and the state's three ids; the row's
  // checkpoint id stays until the next save.
  ASSERT_THAT(cp.Set(ctx, "turn", "run"), IsOk());
  State s;
  s.CheckpointID = "turn";
  ASSERT_THAT(Save(site(), s), IsOk());
  ASSERT_THAT(DropCheckpoint(site(), &s), IsOk());
  EXPECT_EQ(s.CheckpointID, "");
  EXPECT_EQ(*cp.Get(ctx, "turn"), std::nullopt);
  // The caller has to save afterwards: until then, a Load into a state without a checkpoint would
  // bring this id back.
  EXPECT_EQ(row().CheckpointID, "turn");
}

// An agent run that asks the user is stored through one Checkpoints value
// and resumed through another over the same site, as a new turn does.
TEST_F(StateTest, RunnerResumesFromTheSiteCheckpoint) {
  using namespace agentfw;

  using namespace agentfw::testing;
  // Shared by both runners, so its log covers the interrupted call and the resumed one.
  auto asks = std::make_shared<AskLog>();
  // Builds a fresh runner with its own script and its own Checkpoints value. Apart from the log,
  // the two runners are linked by the site's store, which is what the test is about.
  auto build = [&](std::shared_ptr<Script> script) {
    auto cfg = agentConfig("reception", script);
    cfg.tools.push_back(askTool(asks));
    RunnerConfig rc;
    rc.agent = mustAgent(std::move(cfg));
    rc.checkpointStore = std::make_shared<Checkpoints>(site());
    auto r = Runner::New(std::move(rc));
    EXPECT_THAT(r, IsOk());
    return std::move(*r);
  };

  auto first = std::make_shared<Script>();
  first->reply(assistantMessage("", {call("k1", "askuser", R"({"questions":"红色还是蓝色？"})")}));
  Runner asking = build(first);
  // "turn" is the id the run is stored under when the tool interrupts; Resume below must be given
  // the same one.
  auto events = drainAll(asking.Query(core::Context::background(), "换个颜色", RunOptions{"turn"}));
  ASSERT_FALSE(events.empty());
  ASSERT_TRUE(events.back().action);
  std::string id;
  // An interrupt can be reported at several levels, and the answer has to be addressed to the one
  // where it began, so the root cause supplies the id.
  for (const InterruptContext& c : events.back().action->interrupts) {
    if (c.isRootCause) id = c.id;
  }
  ASSERT_FALSE(id.empty());

  auto second = std::make_shared<Script>();
  second->reply(assistantMessage("已换成蓝色"));
  Runner resuming = build(second);
  auto resumed = resuming.Resume(core::Context::background(), "turn", {{id, "蓝色"}});
  ASSERT_THAT(resumed, IsOk());
  auto done = drainAll(std::move(*resumed));
  // The tool runs twice: the first call interrupts with the question, and the second, at index 1
  // of the log, is handed the answer.
  ASSERT_EQ(asks->calls, 2);
  EXPECT_TRUE(asks->resumes[1].isResumeTarget);
  EXPECT_EQ(asks->resumes[1].data, "蓝色");
  ASSERT_FALSE(done.empty());
  EXPECT_FALSE(done.back().error);
}

// No state means an empty list. The list is encoded here without naming a work id, so the w-5 of
// the result comes from the state.
TEST_F(StateTest, LiveOfReadsTheStatesList) {
  EXPECT_TRUE(LiveOf(site(), nullptr).Items.empty());
  State s;
  s.WorkID = "w-5";
  s.PendingWork = listOf({item("t1")}).Encode();
  const WorkList live = LiveOf(site(), &s);
  ASSERT_EQ(live.Items.size(), 1u);
  EXPECT_EQ(live.WorkID, "w-5");
}

}  // namespace
}  // namespace tevako::kernel::dialogue
