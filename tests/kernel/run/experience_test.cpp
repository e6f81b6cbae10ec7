// Experience in the turn: the reference block and its cache, the agents'
// confirmation, the candidate of a writing turn, its settling by the
// user's verdict, and the settling of finished work items.
#include "kernel/run/internal/experience.h"

#include <string>
#include <vector>

#include "kernel/agent/init.h"
#include "kernel/work/summary.h"
#include "runner_fixture.h"

namespace tevako::kernel::run {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Pair;
using ::testing::SizeIs;
using ::testing::StartsWith;
using tevako::testing::IsOk;

// Repeats a whole string, so with a Chinese character `n` counts characters and not bytes. The
// length limits tested below are in characters.
std::string rep(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

constexpr std::string_view kHead = "可参考经验（仅参考。按当前能力用，不要照搬 uuid/路径，不能绕过闸门）：\n";

// Works on a real memory store in the site folder. Helpers put experiences, work items and
// recorded calls in place directly, so that each test can call one function of the turn and then
// look at the rows, the state and the run log.
class ExperienceTest : public RunnerTest {
 protected:
  void SetUp() override {
    RunnerTest::SetUp();
    agent::Init();
    internal::beginTurn(r_, core::Context::background());
  }

  static memory::Experience exp(std::vector<std::string> caps, std::string trigger, std::string func = "writefile") {
    memory::Experience e;
    e.Caps = std::move(caps);
    e.Trigger = std::move(trigger);
    e.Steps = {{"", "本地执行", std::move(func), "网页/index.html"}};
    e.Result = "标题改好了";
    e.Conclusion = "ok";
    return e;
  }
  // Keeps the experience in the site's memory; its row id.
  int64_t keep(const memory::Experience& e) {
    // Stores through the turn's own memory and then takes the last listed row as the new one. An
    // empty listing gives 0.
    EXPECT_THAT(internal::memory(r_).KeepExperience(core::Context::background(), e), IsOk());
    std::vector<localfs::MemoryRow> all = rows("experience");
    return all.empty() ? 0 : all.back().ID;
  }
  std::vector<localfs::MemoryRow> rows(std::string_view kind) {
    // Opens and closes its own store on each call, so it sees what was really saved and not what
    // the turn holds in memory.
    auto store = localfs::OpenDir(site_);
    EXPECT_THAT(store, IsOk());
    auto all = store->ListMemories(kind);
    EXPECT_THAT(all, IsOk());
    EXPECT_THAT(store->Close(), IsOk());
    return all.ok() ? *all : std::vector<localfs::MemoryRow>{};
  }
  // Deletes behind the turn's back. The turn's cache is not told, which the caching test makes use
  // of.
  void drop(int64_t id) {
    auto store = localfs::OpenDir(site_);
    ASSERT_THAT(store, IsOk());
    ASSERT_THAT(store->DeleteMemory(id), IsOk());
    ASSERT_THAT(store->Close(), IsOk());
  }
  int64_t hits(int64_t id) {
    for (const localfs::MemoryRow& row : rows("experience")) {
      if (row.ID == id) return row.Hits;
    }
    // Keeps a missing row apart from one that exists but was never confirmed, which has 0.
    return -1;
  }
  // A live list whose current item is `item`.
  void current(work::WorkItem item) {
    work::WorkList l;
    l.Items.push_back(std::move(item));
    // The list lives in the state only. With a single item, that item is the current one.
    r_.State.PendingWork = l.Encode();
  }
  void call(std::string name, bool ok, guard::Args args = {{"path", "网页/index.html"}}) {
    // Adds the record without running a tool, as if 本地执行 had made the call. That is enough for
    // code that judges a turn by its calls.
    r_.guard.Calls.push_back(guard::Call{.Agent = "本地执行", .Name = std::move(name), .Args = std::move(args), .OK = ok, .Paths = {}});
  }
};

TEST_F(ExperienceTest, QueryCapsComeFromTheCurrentItemOrItsWords) {
  EXPECT_THAT(internal::experienceQueryCaps(r_), IsEmpty()) << "no list: an empty item infers nothing";

  work::WorkItem declared;
  declared.ID = "t1";
  declared.What = "把标题改短";
  declared.TargetFile = "网页/index.html";
  // " Page-Edit" here and "page-edit" among the loaded ones must become one entry, so names are
  // trimmed and lowercased before duplicates are removed. The result is sorted: browse, nav,
  // page-edit.
  declared.Needs = {" Page-Edit", "browse"};
  declared.Loaded = {"page-edit", "nav"};
  current(declared);
  EXPECT_THAT(internal::experienceQueryCaps(r_), ElementsAre("browse", "nav", "page-edit"));

  // With nothing declared or loaded, the capabilities are inferred from what the item says, which
  // gives page-edit and page-read.
  declared.Needs.clear();
  declared.Loaded.clear();
  current(declared);
  EXPECT_THAT(internal::experienceQueryCaps(r_), ElementsAre("page-edit", "page-read"));
}

TEST_F(ExperienceTest, TheBlockIsRecalledOncePerItemCapsAndQuery) {
  EXPECT_EQ(internal::experienceBlock(r_, {" "}, "改标题"), "") << "no capabilities, no block";

  const int64_t id = keep(exp({"page-edit"}, "改首页标题"));
  const std::string longQuery = std::string(200, 'q');
  // The query is 200 letters and one more character. Later calls change only that last character,
  // so they share the key. "Page-Edit" in a different case must also find the experience and give
  // the same key.
  const std::string block = internal::experienceBlock(r_, {"Page-Edit"}, longQuery + "甲");
  EXPECT_THAT(block, StartsWith(std::string(kHead) + "- 经验#" + std::to_string(id) + "："));
  ASSERT_EQ(r_.recalled.Experiences.size(), 1u);
  EXPECT_EQ(r_.recalled.Experiences[0].ID, id);

  // Gone from memory, yet the same key (the query differs only past its
  // first 200 characters) answers from the turn's cache.
  drop(id);
  // Emptied so that the next call has to fill it again: an answer from the cache must also list
  // its experiences as recalled.
  r_.recalled = {};
  EXPECT_EQ(internal::experienceBlock(r_, {"page-edit"}, longQuery + "乙"), block);
  EXPECT_EQ(r_.recalled.Experiences.size(), 1u);

  // Another current item is another key: recalled again, and now empty.
  work::WorkItem item;
  item.ID = "t2";
  item.What = "改首页";
  // Until now there was no current item. With t2 the key changes, memory is asked again, and as
  // the row is gone both the block and the recalled list end up empty.
  current(item);
  EXPECT_EQ(internal::experienceBlock(r_, {"page-edit"}, longQuery + "甲"), "");
  EXPECT_THAT(r_.recalled.Experiences, IsEmpty());
}

TEST_F(ExperienceTest, AgentsGetTheBlockInTheirInstructionOnlyWhenTheyReuseExperience) {
  const int64_t id = keep(exp({"page-edit", "page-read"}, "改 网页/index.html 的标题"));
  // Nothing is current: the capabilities come from the last user text.
  r_.State.LastUser = "改 网页/index.html 的标题";
  // The block is the same as before except for the line break in front, which separates it from
  // the instruction text.
  EXPECT_THAT(internal::experienceText(r_, *agent::Find("架构设计")),
              StartsWith("\n" + std::string(kHead) + "- 经验#" + std::to_string(id)));
  EXPECT_EQ(internal::experienceText(r_, *agent::Find("验收")), "") << "no experience flag";
  for (const char* executor : {"后台维护", "本地执行", "通用执行"}) {
    SCOPED_TRACE(executor);
    EXPECT_EQ(internal::experienceText(r_, *agent::Find(executor)), "") << "they get it per model call";
  }
  r_.State.LastUser = "你好";
  // The capabilities now come from a greeting. The cache is cleared so that the block built above
  // cannot answer in their place.
  r_.expCache.clear();
  EXPECT_EQ(internal::experienceText(r_, *agent::Find("架构设计")), "") << "nothing to infer";
}

TEST_F(ExperienceTest, EachAgentConfirmsTheRecalledExperiencesOncePerTurn) {
  const int64_t id = keep(exp({"page-edit"}, "改首页标题"));
  internal::touchExperience(r_, "架构设计");
  EXPECT_EQ(hits(id), 0) << "nothing recalled yet";
  EXPECT_THAT(r_.touched, IsEmpty());

  // Building the block is what marks experiences as recalled. Without this step a confirmation has
  // nothing to count, as the first call showed.
  ASSERT_NE(internal::experienceBlock(r_, {"page-edit"}, "改首页标题"), "");
  internal::touchExperience(r_, "架构设计");
  // The repeated call by the same agent adds nothing, so the count is 1 and not 2. Another agent
  // may still confirm and raises it to 2.
  internal::touchExperience(r_, "架构设计");
  EXPECT_EQ(hits(id), 1);
  internal::touchExperience(r_, "修改计划");
  EXPECT_EQ(hits(id), 2);
  internal::touchExperience(r_, "验收");
  internal::touchExperience(r_, "无名");
  EXPECT_EQ(hits(id), 2) << "no experience flag, no such agent";
}

TEST_F(ExperienceTest, ATurnLeavesACandidateOnlyForCleanSuccessfulWrites) {
  struct Row {
    const char* name;
    // The recorded calls in order, each with its success. Closing a work item, switching the site
    // or one failed write rules the candidate out, even if a good write is among the calls. In the
    // last row three calls give two steps, because reading is left out.
    std::vector<std::pair<std::string, bool>> calls;
    size_t steps;
  } cases[] = {
      {"reads only", {{"readfile", true}, {"pagetree", true}}, 0},
      {"a write, then the work list closed", {{"writefile", true}, {"donework", true}}, 0},
      {"the site switched", {{"writefile", true}, {"switchsite", true}}, 0},
      {"a failed write before a good one", {{"writefile", false}, {"writefile", true}}, 0},
      {"two writes among reads", {{"readfile", true}, {"writefile", true}, {"replacetext", true}}, 2},
  };
  for (const Row& row : cases) {
    SCOPED_TRACE(row.name);
    r_.guard.Calls.clear();
    for (const auto& [name, ok] : row.calls) call(name, ok);
    // The reply has two lines, and only the first one becomes the result.
    memory::Experience e = internal::candidate(r_, "把首页标题改短", "改好了\n细节略");
    EXPECT_EQ(e.Steps.size(), row.steps);
    if (row.steps == 0) continue;
    EXPECT_EQ(e.Trigger, "把首页标题改短");
    EXPECT_EQ(e.Result, "改好了");
    EXPECT_EQ(e.Steps[0].Func, "writefile");
    EXPECT_EQ(e.Steps[0].Agent, "本地执行");
    EXPECT_EQ(e.Steps[0].Args, "网页/index.html");
    EXPECT_THAT(e.Caps, Contains("page-edit"));
  }

  r_.guard.Calls.clear();
  // A good write is in place from here on, so an empty candidate can only come from the user's
  // text.
  call("writefile", true);
  EXPECT_TRUE(internal::candidate(r_, "我的密码是 abc123，改进去", "好").Empty()) << "the mask refuses the text";
  EXPECT_TRUE(internal::candidate(r_, "  ", "好").Empty());
  // 201 characters are cut to 200 plus an ellipsis. The blank reply is replaced by "已完成". For the
  // result the limit is lower: 81 characters become 80 plus the ellipsis.
  memory::Experience e = internal::candidate(r_, rep("改", 201), "  \n");
  EXPECT_EQ(e.Result, "已完成");
  EXPECT_EQ(e.Trigger, rep("改", 200) + "…");
  EXPECT_EQ(internal::candidate(r_, "改", rep("好", 81)).Result, rep("好", 80) + "…");
}

TEST_F(ExperienceTest, TheVerdictDecidesWhetherTheCandidateIsKept) {
  const std::string pending = memory::EncodeExperience(exp({"page-edit"}, "把首页标题改短"));
  // The order of precedence: a correction phrase in the user's text beats an approval, a verdict
  // in the reply beats the mere tone of the user's text, and that tone decides only when the reply
  // has no verdict. Without any objection the candidate is kept.
  struct Row {
    const char* name;
    std::string reply;
    std::string user;
    bool kept;
  } cases[] = {
      {"approved by the reply despite a negative text", "好\n----上一轮做法----\n认可", "不对吧，再看看", true},
      {"no verdict, a plain text", "好", "再改一下颜色", true},
      {"no verdict, a negated text", "好", "不对，改回去", false},
      {"rejected by the reply", "好\n----上一轮做法----\n否定", "很好", false},
      {"a correction phrase beats the approval", "好\n----上一轮做法----\n认可", "工具用错了", false},
  };
  for (const Row& row : cases) {
    SCOPED_TRACE(row.name);
    // Clears what the previous row kept, so the count below is 0 or 1 for this row alone.
    for (const localfs::MemoryRow& m : rows("experience")) drop(m.ID);
    // Settling empties the field whatever the outcome, so it has to be set again for each row.
    r_.State.PendingExperience = pending;
    internal::settleExperience(r_, row.reply, row.user);
    EXPECT_EQ(r_.State.PendingExperience, "");
    EXPECT_EQ(rows("experience").size(), row.kept ? 1u : 0u);
  }
  EXPECT_THAT(runLog(), Contains(Pair("记忆经验丢弃", StartsWith("用户否定或纠正了上一轮做法：结果：标题改好了"))));
}

TEST_F(ExperienceTest, ARejectionCorrectsTheMemoriesItRestedOn) {
  memory::Experience e = exp({"page-edit"}, "把首页标题改短");
  e.Steps[0].Args.clear();
  // The same experience is both stored and pending. Rejecting it must not only discard the pending
  // copy but also delete the row already in memory.
  const int64_t wrong = keep(e);
  r_.State.PendingExperience = memory::EncodeExperience(e);
  r_.State.PendingPlan = "先改首页标题";
  internal::settleExperience(r_, "好\n----上一轮做法----\n否定", "首页标题不该这样改短");
  EXPECT_THAT(rows("experience"), IsEmpty()) << "experience #" << wrong << " is corrected away";
  EXPECT_THAT(runLog(), Contains(Pair("记忆纠正清理", HasSubstr("经验#" + std::to_string(wrong)))));

  // Nothing pending, nothing planned, no words: nothing to correct.
  r_.State.PendingPlan.clear();
  // The candidate was used up by the first settling and the user's text is blank, so an unchanged
  // log length shows that no correction was attempted.
  const size_t before = runLog().size();
  internal::settleExperience(r_, "----上一轮做法----\n否定", " ");
  EXPECT_EQ(runLog().size(), before);
}

TEST_F(ExperienceTest, KeepingACandidateSettlesTheOldOneAndSavesTheNew) {
  r_.State.PendingExperience = memory::EncodeExperience(exp({"page-edit"}, "旧的做法"));
  call("writefile", true);
  // The reply holds no verdict and the user's words no objection, so the old candidate goes into
  // memory before the new one takes its place in the state.
  internal::keepCandidate(r_, "改好了", "再把副标题改短", "再把副标题改短", "改好了");
  EXPECT_EQ(rows("experience").size(), 1u) << "the old candidate was approved";
  std::optional<memory::Experience> now = memory::DecodeExperience(r_.State.PendingExperience);
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ(now->Trigger, "再把副标题改短");
  // The new candidate must be saved with the state, not just set, or it would be lost before the
  // next turn can judge it.
  EXPECT_EQ(stored().PendingExperience, r_.State.PendingExperience);
  EXPECT_THAT(runLog(), Contains(Pair("记忆候选经验", StartsWith("结果：改好了"))));
}

TEST_F(ExperienceTest, FinishedItemsBecomeExperiencesUnlessTheUserNegatesThem) {
  // Leaves a finished item behind as a completed piece of work would: its summary files on disk,
  // and the work id queued for settling.
  auto finish = [this](std::string_view workID) {
    work::WorkItem item;
    item.ID = "t1";
    item.What = "改首页标题";
    work::ItemOutcome out;
    out.Conclusion = "ok";
    out.Result = "标题改好了";
    out.Steps = {{"", "本地执行", "writefile", "网页/index.html"}};
    ASSERT_THAT(work::WriteItemSummary(site_, workID, item, out), IsOk());
    work::QueueSettle(site_, workID);
  };
  finish("w-1");
  // The last argument turns the negation check on. The text objects, so nothing is stored, but the
  // file is removed all the same and cannot be settled a second time.
  internal::settleSuccess(r_, "不对，改回去", true);
  EXPECT_THAT(rows("experience"), IsEmpty());
  EXPECT_FALSE(tmp_.exists("site/工件/chat/w-1/t1/经验.json")) << "taken, not kept";
  EXPECT_THAT(runLog(), Contains(Pair("记忆经验丢弃", "用户否定或纠正了上一轮做成的项")));

  finish("w-2");
  // The same objecting text with the check off: the item is stored.
  internal::settleSuccess(r_, "不对，改回去", false);
  EXPECT_EQ(rows("experience").size(), 1u) << "no negation check at a session roll";
  EXPECT_FALSE(tmp_.exists("site/工件/chat/w-2/t1/经验.json"));
}

TEST_F(ExperienceTest, DroppingThePendingCandidateIsNoted) {
  internal::dropExperience(r_);
  EXPECT_THAT(runLog(), Not(Contains(Pair("记忆经验丢弃", ::testing::_))));
  // A bare empty object is enough. Dropping depends on the field not being empty, not on what it
  // describes.
  r_.State.PendingExperience = "{}";
  internal::dropExperience(r_);
  EXPECT_EQ(r_.State.PendingExperience, "");
  EXPECT_THAT(runLog(), Contains(Pair("记忆经验丢弃", "本轮没有正常结束或换了站点")));
}

TEST_F(ExperienceTest, LeavingTheSiteDropsThePendingCandidate) {
  r_.LeaveSite();
  EXPECT_THAT(runLog(), Not(Contains(Pair("记忆经验丢弃", ::testing::_))));
  r_.State.PendingExperience = memory::EncodeExperience(exp({"page-edit"}, "改首页标题"));
  // Saved first so that the stored state really contains the candidate. Otherwise the check on the
  // stored copy would hold even if leaving the site saved nothing.
  ASSERT_THAT(r_.SaveRound(), IsOk());
  r_.LeaveSite();
  EXPECT_EQ(r_.State.PendingExperience, "");
  EXPECT_EQ(stored().PendingExperience, "");
  EXPECT_THAT(rows("experience"), IsEmpty());
  // The free function must accept a null runner and do nothing.
  LeaveSite(nullptr);
}

TEST_F(ExperienceTest, AClosingTimeJobSettlesItsOwnFinishedItems) {
  work::WorkItem item;
  item.ID = "t1";
  item.What = "更新报价页";
  work::ItemOutcome out;
  out.Conclusion = "ok";
  out.Result = "报价页已更新";
  out.Steps = {{"", "本地执行", "writefile", "网页/price.html"}};
  // This id puts the files under 工件/job instead of 工件/chat. Nothing is queued here: the job finds
  // its own items through the work id in the state.
  ASSERT_THAT(work::WriteItemSummary(site_, "j-7-1", item, out), IsOk());
  ASSERT_TRUE(tmp_.exists("site/工件/job/j-7-1/t1/经验.json"));
  r_.DetachSession = true;
  r_.State.WorkID = "j-7-1";
  r_.SettleJobExperience();
  EXPECT_THAT(rows("experience"), SizeIs(1));
  EXPECT_FALSE(tmp_.exists("site/工件/job/j-7-1/t1/经验.json"));
  // A null runner must be accepted here too.
  SettleJobExperience(nullptr);
}

}  // namespace
}  // namespace tevako::kernel::run
