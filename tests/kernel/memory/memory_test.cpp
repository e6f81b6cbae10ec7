/*
 * Checks what memory recalls and how the recalled items become text. The fixture tests write rows
 * into a real site.db, call Recall, RecallByCaps or Touch on a Memory from the fixture, then
 * compare ids, scores, embedder calls and the recorded traces. Without an embedder the score comes
 * from characters; with one, the vectors a test places fix the cosine. The RecalledText tests use
 * no store and build their items by hand. Some expected ids are plain numbers, so the order in
 * which a test adds its rows matters.
 */
#include "kernel/memory/memory.h"

#include <chrono>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text.h"
#include "memory_fixture.h"

namespace tevako::kernel::memory {

using namespace text;

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using localfs::MemoryRow;
using testing::experienceOf;
using testing::FakeEmbedder;
using testing::ids;
using testing::MemoryTest;

// ---- recall ----

TEST_F(MemoryTest, BlankQueryOrEmptyMemoryRecallsNothing) {
  Memory m = memory();
  m.Dir = (tmp_ / "never-opened").string();
  // A blank query ends before anything is created on disk, even though a usable context text comes
  // with it.
  EXPECT_TRUE(m.Recall(ctx, " \n ", "上下文", 5, 3).Empty());
  EXPECT_FALSE(std::filesystem::exists(m.Dir));
  EXPECT_TRUE(memory().Recall(ctx, "首页", "", 5, 3).Empty());
  // Here the query is good and the site folder is blank: the answer is an empty recall, not a
  // failure.
  m.Dir = " ";
  EXPECT_TRUE(m.Recall(ctx, "首页", "", 5, 3).Empty());
}

TEST_F(MemoryTest, RecallByCharactersUsesTheFloorAndNoVector) {
  fact("首页标题用红色");
  fact("联系电话放在页脚");
  experience(experienceOf("首页标题改成红色", {"page"}, "writefile"));
  // The query equals the first fact, hence the score of exactly 1.0. The phone fact shares only 页
  // with it and stays under the floor.
  Recalled r = memory().Recall(ctx, "首页标题用红色", "", 5, 3);
  ASSERT_EQ(r.Facts.size(), 1u);
  EXPECT_EQ(r.Facts[0].Text, "首页标题用红色");
  EXPECT_DOUBLE_EQ(r.Facts[0].Score, 1.0);
  ASSERT_EQ(r.Experiences.size(), 1u);
  EXPECT_THAT(r.Experiences[0].Caps, ElementsAre("page"));
  EXPECT_EQ(r.Experiences[0].Steps.size(), 1u);
  // An empty query vector and tag tell the caller that no embedding took place.
  EXPECT_TRUE(r.Query.empty());
  EXPECT_EQ(r.QueryTag, "");
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0].title, "记忆召回");
  EXPECT_EQ(traces[0].text, r.FactText() + "\n" + r.ExperienceText());
}

TEST_F(MemoryTest, RecallByVectorsCutsBelowTheBest) {
  embedder.set("问价格", FakeEmbedder::along());
  // With 0.9 as the best score the cut lies at 0.75: 0.78 stays and 0.74 goes, although 0.74 is
  // well above this model's floor of 0.60.
  int64_t best = vectorFact("a", FakeEmbedder::at(0.9));
  int64_t near = vectorFact("b", FakeEmbedder::at(0.78));
  vectorFact("c", FakeEmbedder::at(0.74));  // more than 0.15 below the best
  // A limit of -1 does not mean "none": both facts that pass the cut come back.
  Recalled r = memory(&embedder).Recall(ctx, "问价格", "", -1, -1);
  EXPECT_THAT(ids(r.Facts), ElementsAre(best, near));
  EXPECT_EQ(r.Query, FakeEmbedder::along());
  EXPECT_EQ(r.QueryTag, "bge-test|q1");
  EXPECT_EQ(embedder.calls, 1);  // only the query: the rows were current
  EXPECT_TRUE(embedder.flags[0]);
}

TEST_F(MemoryTest, RecallByVectorsFloorComesBeforeStaleHalving) {
  // Model "bge-test": floor 0.60, met exactly by a cosine of 3/5.
  embedder.set("问价格", FakeEmbedder::along());
  // The vector (3, 4) has length 5, and all three numbers are exact in floats, so the cosine lands
  // on the floor itself and shows that the floor is inclusive.
  int64_t atFloor = vectorFact("a", FakeEmbedder::raw(3, 4));
  // 0.59 is close enough to the best score, so only the floor can drop this row.
  vectorFact("b", FakeEmbedder::at(0.59));
  EXPECT_THAT(ids(memory(&embedder).Recall(ctx, "问价格", "", 5, 5).Facts), ElementsAre(atFloor));

  // A stale row passes the floor on its full score, then is halved.
  embedder = FakeEmbedder("plain-model");  // floor 0.50
  // Replacing the embedder also dropped its known texts, so the query vector has to be placed
  // again. Rows "a" and "b" carry the old model's tag; their renewed vectors lie on axes of their
  // own and score 0 against the query.
  embedder.set("问价格", FakeEmbedder::along());
  int64_t stale = vectorFact("stale", FakeEmbedder::raw(3, 4), true);
  Recalled r = memory(&embedder).Recall(ctx, "问价格", "", 5, 0);
  ASSERT_THAT(ids(r.Facts), ElementsAre(stale));
  // 0.6 halved is 0.3, which is under the floor of 0.50. Halving before the floor check would have
  // lost the row.
  EXPECT_DOUBLE_EQ(r.Facts[0].Score, 0.3);
}

TEST_F(MemoryTest, LimitsKeepTheOldestOfEqualScores) {
  // Seven equal texts get ids 1 to 7 and equal scores, so only the tie rule decides which five
  // stay.
  for (int i = 0; i < 7; ++i) fact("首页标题用红色");
  experience(experienceOf("首页标题用红色", {"page"}, "writefile"));
  Memory m = memory();
  Recalled r = m.Recall(ctx, "首页标题用红色", "", 5, 0);
  EXPECT_THAT(ids(r.Facts), ElementsAre(1, 2, 3, 4, 5));
  EXPECT_THAT(r.Experiences, IsEmpty());
  // A limit of 0 switches one kind off without touching the other.
  EXPECT_THAT(m.Recall(ctx, "首页标题用红色", "", 0, 1).Facts, IsEmpty());
}

TEST_F(MemoryTest, ScopesWeighTheScore) {
  // Both rows score the same by characters; the row of the query's scope
  // rises, the row of another path falls.
  int64_t same = fact("标题 网页/a.html 的颜色", "path:网页/a.html");
  fact("标题 网页/a.html 的颜色", "path:网页/b.html");
  Recalled r = memory().Recall(ctx, "标题 网页/a.html 的颜色", "", 5, 0);
  ASSERT_EQ(r.Facts.size(), 2u);
  EXPECT_EQ(r.Facts[0].ID, same);
  // Both texts equal the query and start from 1.0, so these scores show the scope weights bare. It
  // follows that a score can exceed 1.
  EXPECT_DOUBLE_EQ(r.Facts[0].Score, 1.25);
  EXPECT_DOUBLE_EQ(r.Facts[1].Score, 0.7);
}

TEST_F(MemoryTest, ContextTextJoinsTheQuery) {
  fact("页脚的联系方式改了");
  Memory m = memory();
  // On its own this short reply stays under the floor; the same fact is found below once the
  // context text repeats it.
  EXPECT_TRUE(m.Recall(ctx, "好的", "", 5, 0).Empty());
  EXPECT_EQ(m.Recall(ctx, "好的", "页脚的联系方式改了", 5, 0).Facts.size(), 1u);
}

TEST_F(MemoryTest, StaleVectorsAreRenewedAndWrittenBack) {
  MemoryRow old;
  old.Kind = "fact";
  old.Text = "旧模型的向量";
  old.Vector = encodeVector({1, 0});
  old.VecModel = "old-model|doc2";
  add(old);
  fact("没有向量");
  MemoryRow broken;
  broken.Kind = "experience";
  broken.Trigger = "  触发  ";
  broken.Text = "结果";
  // The model tag of this row is current, so the tag alone does not make a row current: its bytes
  // must also decode to a vector.
  broken.Vector = std::string(6, '\1');  // 6 bytes: no vector
  broken.VecModel = "bge-test|doc2";
  add(broken);

  int busyCount = 0;
  bool busyDone = false;
  Memory m = memory(&embedder);
  // Busy receives the number of rows about to be embedded and hands back a function, which must
  // have run by the time Recall returns.
  m.Busy = [&](int n) {
    busyCount = n;
    return std::function<void()>([&] { busyDone = true; });
  };
  m.Recall(ctx, "问题", "上下文", 5, 5);
  EXPECT_EQ(busyCount, 3);
  EXPECT_TRUE(busyDone);
  ASSERT_EQ(embedder.batches.size(), 2u);
  // The rows go out first, in one batch and as documents. For an experience the trimmed trigger is
  // embedded, not its result text.
  EXPECT_THAT(embedder.batches[0], ElementsAre("旧模型的向量", "没有向量", "触发"));
  EXPECT_FALSE(embedder.flags[0]);
  // The query batch holds the query alone and the query joined with the context, flagged as
  // queries.
  EXPECT_THAT(embedder.batches[1], ElementsAre("问题", "问题\n上下文"));
  EXPECT_TRUE(embedder.flags[1]);
  for (const MemoryRow& r : rows()) {
    EXPECT_EQ(r.VecModel, "bge-test|doc2");
    EXPECT_EQ(decodeVector(r.Vector).size(), FakeEmbedder::kDims);
  }
  EXPECT_TRUE(traced("记忆重算向量"));

  // The next operation finds them current.
  embedder.calls = 0;
  // One call means the query only: had the renewed vectors not been saved, a batch for the rows
  // would come first.
  m.Recall(ctx, "问题", "", 5, 5);
  EXPECT_EQ(embedder.calls, 1);
}

TEST_F(MemoryTest, EmbeddingFailureFallsBackToCharacters) {
  fact("首页标题用红色");
  // Two kinds of failure, an error and an answer with one vector too few, must end in the same
  // fallback.
  for (bool shortAnswer : {false, true}) {
    SCOPED_TRACE(shortAnswer);
    traces.clear();
    alerts.clear();
    embedder.fail = !shortAnswer;
    embedder.shortAnswer = shortAnswer;
    Recalled r = memory(&embedder).Recall(ctx, "首页标题用红色", "", 5, 0);
    ASSERT_EQ(r.Facts.size(), 1u);  // scored by characters, floor 0.2
    EXPECT_TRUE(r.Query.empty());
    // Exactly one alert per recall, although both the row and the query lack a vector.
    EXPECT_THAT(alerts, ElementsAre("记忆向量失败，已改用字频"));
    ASSERT_FALSE(traces.empty());
    EXPECT_EQ(traces[0].title, "记忆向量失败");
    EXPECT_EQ(traces[0].text, shortAnswer ? "退回字频：向量条数对不上" : "退回字频：向量服务不可用");
    // The untouched row also leaves the second pass something to embed, so that pass meets its
    // failure at the same point.
    EXPECT_EQ(rows()[0].VecModel, "");  // nothing written back
  }
}

TEST_F(MemoryTest, RecallByCapabilities) {
  int64_t same = experience(experienceOf("首页改标题", {"page"}, "writefile"));
  int64_t wider = experience(experienceOf("首页改标题", {"page", "seo", "nav"}, "writefile"));
  experience(experienceOf("发报价", {"quote"}, "createquotation"));
  int64_t failed = experience(experienceOf("改导航", {"page"}, "savenav", "fail", "导航没改成"));
  experience(experienceOf("改页脚", {"page"}, "savenav", "reverted", "请求超时"));  // a time-out teaches nothing
  int64_t stale = experience(experienceOf("改标题", {"page"}, "writefile"), {}, true);
  fact("首页改标题");

  Memory m = memory();
  // " Page " matches the stored "page", so capabilities are compared without outer spaces and
  // case. The fact with the same text stays out because the fact limit is 0.
  Recalled r = m.RecallByCaps(ctx, "首页改标题", "", 0, 2, {" Page "});
  EXPECT_THAT(r.Facts, IsEmpty());
  EXPECT_TRUE(r.Query.empty());
  // same: 0.7 × 1 + 0.3 × 1; wider: 0.7 × 1/3 + 0.3 × 1; the stale one
  // (0.7 + 0.3 × 0.58) / 2 falls under the limit; warnings come last,
  // unscored and not counted.
  EXPECT_THAT(ids(r.Experiences), ElementsAre(same, wider, failed));
  EXPECT_DOUBLE_EQ(r.Experiences[0].Score, 1.0);
  EXPECT_NEAR(r.Experiences[1].Score, 0.7 / 3 + 0.3, 1e-9);
  EXPECT_EQ(r.Experiences[2].Score, 0);
  // Raising the limit from 2 to 3 lets the stale row in, and the warning still follows as a fourth
  // item.
  EXPECT_THAT(ids(m.RecallByCaps(ctx, "首页改标题", "", 0, 3, {"page"}).Experiences),
              ElementsAre(same, wider, stale, failed));
  EXPECT_EQ(traces.back().title, "记忆召回");
  EXPECT_THAT(traces.back().text, ::testing::StartsWith("按能力 page\n"));

  // Without capabilities no experience is returned, even with a limit of 1 and a matching trigger;
  // facts are still recalled.
  Recalled withFacts = m.RecallByCaps(ctx, "首页改标题", "", 3, 1, {});
  EXPECT_EQ(withFacts.Facts.size(), 1u);
  EXPECT_THAT(withFacts.Experiences, IsEmpty());
}

TEST_F(MemoryTest, TouchCountsUse) {
  int64_t a = fact("甲");
  int64_t b = fact("乙");
  Memory m = memory();
  // A repeated id counts each time, so the first row gets two hits and the second one.
  m.Touch({a, a, b});
  std::vector<MemoryRow> all = rows();
  EXPECT_EQ(all[0].Hits, 2);
  EXPECT_EQ(all[1].Hits, 1);
  EXPECT_EQ(all[0].UsedAt, m.now());
  Memory blank = memory();
  blank.Dir = "";
  // An empty list returns before the missing site folder is noticed, so nothing is traced.
  blank.Touch({});
  EXPECT_THAT(traces, IsEmpty());
  blank.Touch({a});
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0].title, "记忆命中计数失败");
  EXPECT_EQ(traces[0].text, "没有站点目录");
}

// ---- the text forms ----

Item item(int64_t id, std::string text, double score, std::string conclusion = "ok") {
  // An experience with one step and one capability, enough to print a full line; tests overwrite
  // the fields they care about.
  Item it;
  it.ID = id;
  it.Kind = "experience";
  it.Text = std::move(text);
  it.Score = score;
  it.Conclusion = std::move(conclusion);
  it.Steps = {{"page", "", "writefile", "草稿/a.html"}};
  it.Caps = {"page"};
  return it;
}

TEST(RecalledText, FactsAndGuide) {
  Recalled r;
  for (auto [id, text] : std::vector<std::pair<int64_t, std::string>>{{7, " 甲 "}, {8, "  "}, {9, "丙"}, {10, "丁"}}) {
    Item it;
    it.ID = id;
    it.Text = text;
    r.Facts.push_back(it);
  }
  // FactText keeps outer spaces and blank facts and labels each line with the stored id.
  EXPECT_EQ(r.FactText(), "- 事实#7： 甲 \n- 事实#8：  \n- 事实#9：丙\n- 事实#10：丁");
  // GuideFacts numbers by position, not by id. The blank second fact is left out but uses up
  // number 2, and the fourth fact is past the end of what the guide shows.
  EXPECT_EQ(r.GuideFacts(), "事实##1\n甲\n事实##3\n丙");
  EXPECT_THAT(r.FactIDs(), ElementsAre(7, 8, 9, 10));
  EXPECT_EQ(Recalled{}.FactText(), "");
}

TEST(RecalledText, ExperienceLines) {
  Recalled r;
  Item stale = item(1, "首页标题改好", 0.9);
  stale.Basis = {"草稿/a.html", "uuid-1"};
  stale.Stale = true;
  stale.Caps = {"seo", "page"};
  // Two of these print nothing: item 4, whose text speaks of a time-out, and item 6, whose
  // conclusion is a cancel.
  r.Experiences = {stale, item(2, "无能力", 0.8), item(3, "第一次失败", 0, "fail"), item(4, "超时了", 0, "fail"),
                   item(5, "被撤回", 0, "reverted"), item(6, "取消了", 0, "cancel")};
  r.Experiences[1].Caps.clear();
  EXPECT_EQ(r.ExperienceText(),
            "- 经验#1：能力 page,seo；步骤：page｜writefile｜{草稿页}；结果：首页标题改好；依据：草稿/a.html、uuid-1（可能过期）\n"
            "- 经验#2：能力 未知；步骤：page｜writefile｜{草稿页}；结果：无能力\n"
            "- 反面教材#3：writefile：第一次失败\n"
            "- 反面教材#5：writefile：被撤回");

  // One line over the budget is still taken; a second that would pass it
  // ends its group, and the warnings are tried after.
  Recalled big;
  // The first line uses up the whole budget, so not even a short warning fits behind it.
  big.Experiences = {item(1, std::string(650, 'x'), 0.9), item(2, "短", 0.8), item(3, "也短", 0, "fail")};
  std::string text = big.ExperienceText();
  EXPECT_THAT(text, HasSubstr("经验#1"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("经验#2")));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("反面教材#3")));
  Recalled fits;
  fits.Experiences = {item(1, std::string(500, 'x'), 0.9), item(2, std::string(60, 'y'), 0.8),
                      item(3, "短", 0, "fail")};
  text = fits.ExperienceText();
  // The 60-letter line would pass the budget and ends the experiences; the one-character warning
  // still fits in what is left.
  EXPECT_THAT(text, ::testing::Not(HasSubstr("经验#2")));
  EXPECT_THAT(text, HasSubstr("反面教材#3"));
}

TEST(RecalledText, FitToBudgetDropsTheLowerLastItem) {
  auto factItem = [](int64_t id, double score) {
    Item it;
    it.ID = id;
    it.Kind = "fact";
    it.Text = std::string(600, 'f');
    it.Score = score;
    return it;
  };
  Recalled r;
  r.Facts = {factItem(1, 0.9), factItem(2, 0.5)};
  r.Experiences = {item(3, std::string(500, 'e'), 0.8), item(4, std::string(500, 'e'), 0.5)};
  // With both facts and one experience the texts alone hold 600 + 600 + 500 = 1700 letters. Only
  // after the second fact goes are 1100 left, which fits with the labels.
  fitRunes(r, 1500);
  // Over 1500: the last fact and the last experience tie at 0.5, so the
  // experience goes; still over, the fact at 0.5 is below the experience
  // at 0.8 and goes.
  EXPECT_THAT(ids(r.Facts), ElementsAre(1));
  EXPECT_THAT(ids(r.Experiences), ElementsAre(3));
  EXPECT_LE(core::text::count(r.FactText() + r.ExperienceText()), 1500u);
}

TEST(RecalledText, SkipRecallText) {
  for (const char* t : {"请求超时", "连接中断了", "无法存档", "context canceled", "read timeout", "Timeout"}) {
    EXPECT_TRUE(skipRecallText(t)) << t;
  }
  // Case matters here: "timeout" and "Timeout" are skipped, "TIMEOUT" is not. An empty text is not
  // skipped either.
  for (const char* t : {"TIMEOUT", "写错了文件", ""}) EXPECT_FALSE(skipRecallText(t)) << t;
}

}  // namespace
}  // namespace tevako::kernel::memory
