/*
 * Checks how a Memory predicts, keeps and settles routes. Rows are seeded straight into the store,
 * a Memory from the fixture works on that store, and the tests compare the returned Prediction or
 * the rows read back. Prediction compares vectors when an embedder is given and answers, and falls
 * back to shared characters otherwise. Confirmed rows count as samples, while kept routes start as
 * awaiting and are decided later by SettleRoute. The embedder double, traces and alerts belong to
 * the fixture, so replies and failures must be set before the call under test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text.h"
#include "kernel/memory/memory.h"
#include "memory_fixture.h"

namespace tevako::kernel::memory {

using namespace text;

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using localfs::RouteRow;
using testing::FakeEmbedder;

class RouteTest : public testing::MemoryTest {
 protected:
  void samples(const std::vector<RouteRow>& rows) {
    withStore([&](const localfs::Store& s) {
      // A failed assertion here returns from the lambda only; the test that called samples() still
      // goes on with the rows added so far.
      for (const RouteRow& r : rows) ASSERT_TRUE(s.AddRoute(r).ok());
    });
  }
  static RouteRow sample(std::string text, std::string agent, int64_t state = localfs::kRouteConfirmed) {
    RouteRow r;
    r.Text = std::move(text);
    r.Agent = std::move(agent);
    r.State = state;
    return r;
  }
  // A confirmed sample stored with a vector under `tag`.
  static RouteRow vectorSample(std::string text, std::string agent, const Vector& v, std::string tag) {
    // The tag must equal the current model's tag for the vector to be compared as it is; under
    // another tag the text is embedded again.
    RouteRow r = sample(std::move(text), std::move(agent));
    r.Vector = encodeVector(v);
    r.VecModel = std::move(tag);
    return r;
  }
  std::vector<RouteRow> stored(int64_t state) {
    std::vector<RouteRow> out;
    withStore([&](const localfs::Store& s) { out = *s.ListRoutes(state); });
    return out;
  }
};

// With no confirmed rows there is nothing to compare with, so the request is not embedded either.
// A blank request gives back an empty tag even when the caller supplied a matching vector.
TEST_F(RouteTest, NoSamplesNoPrediction) {
  Memory m = memory(&embedder);
  Prediction p = m.PredictRoute(ctx, "改首页标题", {}, "");
  EXPECT_EQ(p.Route, Route{});
  EXPECT_EQ(embedder.calls, 0);
  EXPECT_TRUE(p.Query.empty());
  // A caller's vector of this model is handed back untouched.
  p = m.PredictRoute(ctx, "改首页标题", FakeEmbedder::along(), "bge-test|q1");
  EXPECT_EQ(p.Query, FakeEmbedder::along());
  EXPECT_EQ(p.QueryTag, "bge-test|q1");
  EXPECT_EQ(m.PredictRoute(ctx, "  ", FakeEmbedder::along(), "bge-test|q1").QueryTag, "");
}

TEST_F(RouteTest, ByCharacters) {
  // The awaiting row shares characters with the request but must not influence it: Samples below
  // is 2, not 3.
  samples({sample("把首页标题改成红色", "本地执行"), sample("查一下上个月订单", "后台维护"),
           sample("首页标题改短", "修改计划", localfs::kRouteAwaiting)});
  Prediction p = memory().PredictRoute(ctx, "首页标题改成蓝色", {}, "");
  EXPECT_EQ(p.Route.Agent, "本地执行");
  EXPECT_EQ(p.Route.Samples, 2);
  EXPECT_GE(p.Route.Score, 0.2);
  EXPECT_DOUBLE_EQ(p.Route.Margin, p.Route.Score);  // the only candidate
  EXPECT_TRUE(p.Query.empty());
  EXPECT_EQ(p.QueryTag, "");
  EXPECT_EQ(memory().PredictRoute(ctx, "完全无关", {}, "").Route.Agent, "");
}

TEST_F(RouteTest, MarginAndTies) {
  // Model floor 0.55; the request lies along axis 0.
  FakeEmbedder gemini("gemini-embedding-001");
  const std::string tag = "gemini-embedding-001|q1";
  gemini.set("请求", FakeEmbedder::along());
  // The score of an agent is its best sample, so 后台维护 stands at 0.59 and its 0.1 row does no harm.
  // The best 0.62 clears the floor, but the lead of 0.62 - 0.59 = 0.03 is too small to name an
  // agent.
  samples({vectorSample("甲", "本地执行", FakeEmbedder::at(0.62), tag),
           vectorSample("乙", "后台维护", FakeEmbedder::at(0.59), tag),
           vectorSample("丙", "后台维护", FakeEmbedder::at(0.1), tag)});
  Memory m = memory(&gemini);
  Prediction p = m.PredictRoute(ctx, "请求", {}, "");
  EXPECT_EQ(p.Route.Agent, "");
  EXPECT_NEAR(p.Route.Score, 0.62, 1e-6);
  EXPECT_NEAR(p.Route.Margin, 0.03, 1e-6);
  EXPECT_EQ(p.Route.Samples, 3);
  EXPECT_EQ(p.Route.Text(), "无预测（认可样本 3 条，最高分 0.62，差距 0.03）");
  EXPECT_EQ(p.Query, FakeEmbedder::along());
  EXPECT_EQ(p.QueryTag, tag);
  EXPECT_THAT(gemini.batches, ElementsAre(ElementsAre("请求")));
  EXPECT_TRUE(gemini.flags[0]);

  // 本地执行 now has 0.8 and 0.62. The margin is taken against the best of another agent, 0.8 - 0.59 =
  // 0.21, and not against its own second sample, which would give 0.18.
  samples({vectorSample("丁", "本地执行", FakeEmbedder::at(0.8), tag)});
  p = m.PredictRoute(ctx, "请求", FakeEmbedder::along(), tag);
  EXPECT_EQ(p.Route.Agent, "本地执行");
  EXPECT_EQ(p.Route.Text(), "本地执行（分 0.80，差距 0.21，认可样本 4 条）");
  EXPECT_EQ(gemini.calls, 1);  // the caller's vector saved the call

  // Equal bests: ordered by name, margin 0, no agent.
  samples({vectorSample("戊", "a-agent", FakeEmbedder::at(0.8), tag)});
  p = m.PredictRoute(ctx, "请求", FakeEmbedder::along(), tag);
  EXPECT_EQ(p.Route.Agent, "");
  EXPECT_EQ(p.Route.Margin, 0);
}

TEST_F(RouteTest, StaleSamplesAreEmbeddedWithTheRequestAndWrittenBack) {
  // Two rows need a new vector, one because of its foreign tag and one because it has none. The
  // third carries the current tag and must stay out of the batch.
  samples({vectorSample("旧模型的样本", "本地执行", {1, 0}, "old-model|q1"), sample("没有向量", "后台维护"),
           vectorSample("当前的", "修改计划", FakeEmbedder::at(0.3), "bge-test|q1")});
  embedder.set("旧模型的样本", FakeEmbedder::at(0.9));
  embedder.set("改首页", FakeEmbedder::along());
  Memory m = memory(&embedder);
  // A caller vector of another model is ignored.
  Prediction p = m.PredictRoute(ctx, "改首页", FakeEmbedder::raw(0, 1), "old-model|q1");
  // One batch holds the stale texts first and the request last, so the prediction costs a single
  // call.
  EXPECT_THAT(embedder.batches, ElementsAre(ElementsAre("旧模型的样本", "没有向量", "改首页")));
  EXPECT_EQ(p.Route.Agent, "本地执行");
  EXPECT_EQ(p.Query, FakeEmbedder::along());
  EXPECT_EQ(p.QueryTag, "bge-test|q1");
  // The new vectors are stored under the current tag, which is why the next prediction embeds the
  // request alone.
  for (const RouteRow& r : stored(localfs::kRouteConfirmed)) {
    EXPECT_EQ(r.VecModel, "bge-test|q1");
    EXPECT_FALSE(decodeVector(r.Vector).empty());
  }
  embedder.calls = 0;
  m.PredictRoute(ctx, "改首页", {}, "");
  EXPECT_THAT(embedder.batches.back(), ElementsAre("改首页"));
}

TEST_F(RouteTest, EmbeddingFailureFallsBackToCharacters) {
  // The stale tag forces an embedding call although the caller brings a usable request vector;
  // without it the failure would not be reached.
  samples({vectorSample("把首页标题改成红色", "本地执行", {1, 0}, "old|q1")});
  embedder.fail = true;
  Prediction p = memory(&embedder).PredictRoute(ctx, "首页标题改成蓝色", FakeEmbedder::along(), "bge-test|q1");
  EXPECT_EQ(p.Route.Agent, "本地执行");
  EXPECT_TRUE(p.Query.empty());  // the caller's vector is dropped too
  EXPECT_EQ(p.QueryTag, "");
  ASSERT_FALSE(traces.empty());
  EXPECT_EQ(traces[0].title, "分派向量失败");
  EXPECT_EQ(traces[0].text, "退回字频：向量服务不可用");
  EXPECT_THAT(alerts, ElementsAre("记忆向量失败，已改用字频"));
}

TEST_F(RouteTest, KeepMasksCutsAndPrunes) {
  Memory m = memory();
  Route r{"本地执行", 0.5, 0.2, 3};
  std::string longText;
  for (int i = 0; i < 300; ++i) longText += "字";
  // Covers three treatments at once: outer blanks are trimmed, the phone number becomes ***, and
  // only then is the text cut to 200 characters.
  m.KeepRoute(" 电话 13812345678 " + longText, "修改计划", r, FakeEmbedder::along(), "bge-test|q1");
  // A text about a password is not stored at all, in contrast to the masked phone number.
  m.KeepRoute("我的密码是 123", "修改计划", r, {}, "");
  m.KeepRoute("正常", " ", r, {}, "");
  // A vector without a tag cannot be matched to a model later, so the text is kept and the vector
  // dropped. Of the four calls, this one and the first leave rows.
  m.KeepRoute("没有标签的向量", "修改计划", r, FakeEmbedder::along(), "");
  std::vector<RouteRow> kept = stored(localfs::kRouteAwaiting);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].Text, core::text::cut("电话 *** " + longText, 200));
  EXPECT_EQ(kept[0].Agent, "修改计划");
  EXPECT_EQ(kept[0].Predicted, "本地执行");
  EXPECT_DOUBLE_EQ(kept[0].Score, 0.5);
  EXPECT_EQ(kept[0].VecModel, "bge-test|q1");
  EXPECT_EQ(decodeVector(kept[0].Vector), FakeEmbedder::along());
  EXPECT_EQ(kept[0].CreatedAt, m.now());
  EXPECT_EQ(kept[1].Vector, "");
  EXPECT_EQ(kept[1].VecModel, "");

  // 500 kept at most: rejected samples go first.
  std::vector<RouteRow> many;
  // With the 2 rows already kept and the one added below there are 2 + 499 + 1 = 502 rows.
  // Dropping the 2 rejected ones gives exactly 500, so no confirmed or awaiting row has to go.
  for (int i = 0; i < 499; ++i) many.push_back(sample("样本", "本地执行"));
  many[10].State = localfs::kRouteRejected;
  many[20].State = localfs::kRouteRejected;
  samples(many);
  m.KeepRoute("再来一条", "本地执行", r, {}, "");
  EXPECT_THAT(stored(localfs::kRouteRejected), IsEmpty());
  EXPECT_EQ(stored(localfs::kRouteConfirmed).size() + stored(localfs::kRouteAwaiting).size(), 500u);
}

TEST_F(RouteTest, Settle) {
  Memory m = memory();
  EXPECT_EQ(m.SettleRoute(true), 0);
  samples({sample("a", "x", localfs::kRouteAwaiting), sample("b", "x", localfs::kRouteAwaiting),
           sample("c", "x", localfs::kRouteRejected)});
  // The return value counts the awaiting rows that changed. The row already rejected is not among
  // them, so 2 are reported while 3 rejected rows are stored.
  EXPECT_EQ(m.SettleRoute(false), 2);
  EXPECT_EQ(stored(localfs::kRouteRejected).size(), 3u);
  EXPECT_THAT(traces, IsEmpty());
  m.Dir = "";
  EXPECT_EQ(m.SettleRoute(true), 0);
}

}  // namespace
}  // namespace tevako::kernel::memory
