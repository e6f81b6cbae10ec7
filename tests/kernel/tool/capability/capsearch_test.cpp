/*
 * Checks how a free-text query is matched to capabilities and what is then done with the match.
 * rankCaps scores the capabilities by embedding vectors or, when there is no working embedder, by
 * characters; semanticPick judges whether the best score is good enough, and semanticLoad,
 * semanticFill and RescueNoCapability turn such scores into loaded or needed capabilities.
 * FakeEmbedder lets a test set the cosine per capability and has to be placed in the Env before
 * the search. Document vectors outlive a single test, so tests that depend on when documents are
 * embedded take fresh model names.
 */
#include "kernel/tool/capability/capsearch.h"

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/tool/capability/load.h"
#include "fake_embedder.h"
#include "fixture.h"

namespace tevako::kernel::tool::capability {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::StartsWith;

// Every test that counts embedding requests uses a model name of its own:
// the vector cache is the process's and belongs to one model at a time.
std::string uniqueModel(std::string_view base) {
  // One counter serves all bases, so the number alone already differs between calls: if "cache-a"
  // gets "-t1", the next call for "cache-b" gets "-t2".
  static std::atomic<int> n{0};
  return std::string(base) + "-t" + std::to_string(++n);
}

class CapSearchTest : public SiteWorkTest {
 protected:
  // Title and body arrive as views; copying them keeps the entries readable after the traced call
  // has returned.
  CapSearchTest() {
    env_.Trace = [this](std::string_view title, std::string_view body) {
      traces_.emplace_back(std::string(title), std::string(body));
    };
  }
  // Only the address is kept, so the embedder must outlive the searches made through env_. A loop
  // that builds a new one per case has to call this again before it searches.
  void useEmbedder(FakeEmbedder& emb) { env_.Memory.Embed = &emb; }

  std::vector<std::pair<std::string, std::string>> traces_;
};

TEST(CapDocs, OneDocumentPerCapabilityThenOnePerTool) {
  const std::vector<capDoc>& docs = capDocs();
  // 129 documents over 24 capabilities leave 105 beyond the first of each. The embedding tests
  // below repeat 129 and its double, 258, so a change to the capability table has to be carried
  // there too.
  ASSERT_EQ(docs.size(), 129u);
  std::set<std::string> caps;
  size_t capDocsSeen = 0;
  for (const capDoc& d : docs) {
    if (caps.insert(d.cap).second) ++capDocsSeen;
  }
  EXPECT_EQ(capDocsSeen, 24u);
  EXPECT_EQ(docs[0].cap, "page-read");
  EXPECT_THAT(docs[0].text, StartsWith("读页面 读页 读文件 查看页面 核对 查找原文 read 大文件、单行 JSON"));
  EXPECT_EQ(docs[1].cap, "page-read");
  // A tool's document opens with the tool's name and closes with the words that open its
  // capability's document, which ties the two together in a search.
  EXPECT_THAT(docs[1].text, StartsWith("readfile "));
  EXPECT_THAT(docs[1].text, ::testing::EndsWith(" 读页面"));
  // A swap has its one document, with no advice after the aliases.
  EXPECT_EQ(docs.back().cap, "exttool");
  EXPECT_EQ(docs.back().text, "外部工具 外部工具 第三方平台 本机其它软件 ");
}

TEST_F(CapSearchTest, WithoutAnEmbedderTheCharacterMeasureRanks) {
  // A query of blanks is answered before a measure is chosen: the model stays empty instead of
  // becoming "charfreq", although this Env has no embedder.
  EXPECT_THAT(rankCaps(&env_, " \n ").Caps, IsEmpty());
  EXPECT_EQ(rankCaps(&env_, " \n ").Model, "");

  const CapRanking r = rankCaps(nullptr, "收费项和报价项的收费模板");
  EXPECT_EQ(r.Model, "charfreq");
  ASSERT_FALSE(r.Caps.empty());
  EXPECT_EQ(r.Caps[0].Cap.Name, "quoteitem");
  for (size_t i = 1; i < r.Caps.size(); ++i) EXPECT_GE(r.Caps[i - 1].Score, r.Caps[i].Score);

  const CapPick p = semanticPick(nullptr, "收费项和报价项的收费模板", [](const Capability& c) { return c.Exec == "local"; });
  for (const capScore& c : p.Candidates) EXPECT_EQ(c.Cap.Exec, "local");
}

// A pick needs two things: a top score at the model's floor and a lead of 0.05 over the runner-up.
// 0.61 against 0.58 clears the 0.35 floor but leads by 0.03 and fails; against 0.55 it leads by
// 0.06 and passes.
TEST_F(CapSearchTest, FloorsAndMarginsDecideThePick) {
  struct Case {
    std::string model;
    // Cosines with the query. Their squares must not add up to more than 1, or the fake query
    // vector is no longer of unit length: 0.61 and 0.58 give 0.7085, and the rest goes to the
    // spare axis.
    std::map<std::string, double> weights;
    bool accepted;
  };
  const Case cases[] = {
      // text-embedding-3 floors at 0.35: the lead of 0.03 is what fails.
      {"text-embedding-3-small", {{"quotation", 0.61}, {"quoteitem", 0.58}}, false},
      {"text-embedding-3-small", {{"quotation", 0.61}, {"quoteitem", 0.55}}, true},
      {"text-embedding-3-small", {{"quotation", 0.60}, {"quoteitem", 0.55}}, true},  // a lead of exactly 0.05
      {"bge-m3", {{"nav", 0.59}}, false},  // bge floors at 0.6
      {"bge-m3", {{"nav", 0.61}}, true},   // alone, its own score is its lead
      {"some-model", {{"nav", 0.49}}, false},  // a name no row knows floors at 0.5
      {"some-model", {{"nav", 0.51}}, true},
  };
  for (const Case& c : cases) {
    // Names repeat here, so document vectors may come from the cache. That does not disturb the
    // cases, because the fake's document vectors do not depend on the weights; those shape the
    // query vector alone.
    FakeEmbedder emb(c.model);
    emb.weights = c.weights;
    useEmbedder(emb);
    const CapPick p = semanticPick(&env_, "某个说法");
    EXPECT_EQ(p.Model, c.model);
    EXPECT_EQ(p.Accepted, c.accepted) << c.model << " " << p.Top.Cap.Name << " " << p.Top.Score;
    // Capabilities without a weight have a cosine of 0 and must not turn up as candidates.
    EXPECT_EQ(p.Candidates.size(), c.weights.size());
  }
}

TEST_F(CapSearchTest, AFailingOrMiscountingEmbedderFallsBackToCharacters) {
  struct Case {
    FakeEmbedder::Mode mode;
    std::string trace;
  };
  // The short answer drops one of 129 document vectors, hence 128 / 129. In the last case the
  // documents embed normally and it is the query that comes back with no vector.
  const Case cases[] = {
      {FakeEmbedder::Mode::kOneShort, "退回字频：向量条数对不上：128 / 129"},
      {FakeEmbedder::Mode::kFail, "退回字频：嵌入服务不可用"},
      {FakeEmbedder::Mode::kNoQuery, "退回字频：查询向量条数对不上：0"},
  };
  for (const Case& c : cases) {
    // A fresh name per case forces the documents to be embedded again; with cached vectors the
    // short answer would never be asked for.
    FakeEmbedder emb(uniqueModel("fallback"));
    emb.mode = c.mode;
    // The vectors would favour nav, so quoteitem on top proves that the characters did the
    // ranking.
    emb.weights = {{"nav", 0.9}};
    useEmbedder(emb);
    traces_.clear();
    const CapRanking r = rankCaps(&env_, "收费项和报价项的收费模板");
    EXPECT_EQ(r.Model, "charfreq");
    ASSERT_FALSE(r.Caps.empty());
    EXPECT_EQ(r.Caps[0].Cap.Name, "quoteitem");
    EXPECT_THAT(traces_, ElementsAre(Pair("能力检索向量失败", c.trace)));
  }
}

TEST_F(CapSearchTest, DocumentsAreEmbeddedOncePerModel) {
  FakeEmbedder a(uniqueModel("cache-a"));
  FakeEmbedder b(uniqueModel("cache-b"));
  a.weights = b.weights = {{"nav", 0.9}};
  useEmbedder(a);
  (void)rankCaps(&env_, "导航");
  (void)rankCaps(&env_, "菜单");
  // Two searches, one round of documents: the second query reuses the cached vectors and sends
  // just its own text.
  EXPECT_EQ(a.docTexts, 129);
  EXPECT_THAT(a.queries, ElementsAre("导航", "菜单"));

  // Another model empties the cache, and coming back embeds all again.
  useEmbedder(b);
  EXPECT_EQ(rankCaps(&env_, "导航").Caps[0].Cap.Name, "nav");
  EXPECT_EQ(b.docTexts, 129);
  useEmbedder(a);
  (void)rankCaps(&env_, "导航");
  EXPECT_EQ(a.docTexts, 258);
}

TEST_F(CapSearchTest, TheQueryIsCutThenTrimmed) {
  FakeEmbedder emb(uniqueModel("cut"));
  useEmbedder(emb);
  std::string longText = " ";
  for (int i = 0; i < 1000; ++i) longText += "字";
  (void)rankCaps(&env_, longText);
  (void)rankCaps(&env_, "  改首页\n");
  ASSERT_EQ(emb.queries.size(), 2u);
  // The cut comes first, so the leading blank is one of the 900.
  std::string want;
  // The limit counts characters, not bytes: the blank and 899 of the 1000 are kept, then the blank
  // is trimmed. Trimming first would leave 900 here.
  for (int i = 0; i < 899; ++i) want += "字";
  EXPECT_EQ(emb.queries[0], want + "…");
  EXPECT_EQ(emb.queries[1], "改首页");
}

TEST_F(CapSearchTest, ConcurrentSearchesShareOneEmbeddingOfTheDocuments) {
  FakeEmbedder emb(uniqueModel("lock"));
  // The fake lets go of its mutex only while it waits here, up to 300 ms, for a second caller. A
  // maxInFlight of 1 therefore means that the other threads were held back outside the embedder.
  // Each thread has its own Env, so what they share is the process-wide cache.
  emb.holdDocs = true;
  emb.weights = {{"nav", 0.9}};
  std::vector<std::thread> threads;
  std::atomic<int> navTop{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      Env e;
      e.Memory.Embed = &emb;
      if (rankCaps(&e, "导航").Caps.at(0).Cap.Name == "nav") ++navTop;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(navTop, 4);
  EXPECT_EQ(emb.docTexts, 129);
  EXPECT_EQ(emb.maxInFlight(), 1);
  EXPECT_EQ(emb.queries.size(), 4u);
}

class SemanticLoadTest : public CapSearchTest {
 protected:
  // The stored item t1 gives an accepted load something to be remembered under; SemanticHits is
  // keyed by its id.
  SemanticLoadTest() : emb_(uniqueModel("load")) {
    useEmbedder(emb_);
    keep({Item().id("t1").who("api").what("整理")});
  }
  FakeEmbedder emb_;
};

TEST_F(SemanticLoadTest, AnAcceptedPickLoadsAndIsRemembered) {
  emb_.weights = {{"quoteitem", 0.7}};
  const std::string reply = semanticLoad(env_, "api", "报价条目");
  EXPECT_THAT(reply, StartsWith("按语义匹配到 quoteitem（报价项），相似度 0.70；不对请用 group 指定。\n已加载能力 quoteitem（报价项）"));
  EXPECT_THAT(env_.CapLoaded, ElementsAre("quoteitem"));
  EXPECT_THAT(traces_, ElementsAre(Pair("能力加载(语义)", "quoteitem ← 报价条目 0.70 " + emb_.Name())));
  // A hit is one tab-separated line: the words asked for, the capability, the score to two
  // decimals and the model.
  EXPECT_THAT(env_.SemanticHits, ElementsAre(Pair("t1", ElementsAre("报价条目\tquoteitem\t0.70\t" + emb_.Name()))));

  // The executor cannot run it: the refusal comes back as it is.
  env_.CapLoaded.clear();
  EXPECT_THAT(semanticLoad(env_, "local", "报价条目"), StartsWith(R"({"needs":["quoteitem"],"reason":"need_capability")"));
}

TEST_F(SemanticLoadTest, AnUncertainPickOnlySuggests) {
  // The lead of 0.03 is too small, so nothing is loaded. Four capabilities score but the reply
  // lists three, which leaves paint out.
  emb_.weights = {{"quotation", 0.61}, {"quoteitem", 0.58}, {"nav", 0.3}, {"paint", 0.2}};
  const Capability* quotation = FindCapability("quotation");
  ASSERT_TRUE(quotation);
  const std::string want = "没有按名字对上「报价的东西」的能力，语义最接近的是：\n"
                           "- quotation（" + quotation->Label + "）相似度 0.61，工具：listquotations、getquotation、createquotation、batchquotations\n"
                           "- quoteitem（报价项）相似度 0.58，工具：listquoteitems、getquoteitem、createquoteitem、batchquoteitems\n"
                           "- nav（导航）相似度 0.30，工具：listnav、savenav\n"
                           "不确定就不要猜工具名；确认是其中一组时用 listtools 的 group 填它的能力名。";
  EXPECT_EQ(semanticLoad(env_, "api", "报价的东西"), want);
  EXPECT_THAT(env_.CapLoaded, IsEmpty());
  ASSERT_EQ(traces_.size(), 1u);
  EXPECT_EQ(traces_[0].first, "能力检索未过线");
  EXPECT_THAT(traces_[0].second, StartsWith("报价的东西 → - quotation（"));

  // A swap has no tools to show.
  emb_.weights = {{"paint", 0.5}, {"nav", 0.48}};
  EXPECT_THAT(semanticLoad(env_, "api", "出点图"), ::testing::HasSubstr("\n- paint（生图）相似度 0.50\n"));
}

TEST_F(SemanticLoadTest, AToolLikeWordIsNeverLoaded) {
  // 0.9 with no rival would pass both floor and lead, so it is the shape of the word that stops
  // the load.
  emb_.weights = {{"quoteitem", 0.9}};
  EXPECT_THAT(semanticLoad(env_, "api", "quoteitemz"), StartsWith("没有按名字对上「quoteitemz」的能力"));
  EXPECT_THAT(env_.CapLoaded, IsEmpty());
  EXPECT_THAT(env_.SemanticHits, IsEmpty());
}

TEST_F(SemanticLoadTest, NothingScoredGivesNothing) {
  // With no weights the query lies wholly on the axis no document has. The reply is then empty
  // rather than a suggestion with no entries.
  emb_.weights = {};
  EXPECT_EQ(semanticLoad(env_, "api", "毫不相干"), "");
}

TEST_F(CapSearchTest, FillGivesUndeclaredItemsTheirExecutorsCapability) {
  FakeEmbedder emb(uniqueModel("fill"));
  // file-manage leads overall, yet the api item must get quoteitem: candidates are narrowed to the
  // item's executor before the pick, where 0.60 stands alone and is its own lead.
  emb.weights = {{"file-manage", 0.8}, {"quoteitem", 0.6}};
  useEmbedder(emb);
  work::WorkList list;
  list.Items = {Item().id("t1").who("local").what("整理一下"), Item().id("t2").who("api").what("整理一下"),
                Item().id("t3").who("exec").what("整理一下"), Item().id("t4").who("local").what("整理一下").needs({"browse"}),
                Item().id("t5").who("paint").what("整理一下"), Item().id("t6").who("local").what("改一下 网页/index.html")};
  const std::vector<std::string> notes = semanticFill(&env_, list);
  // Local and exec items get page-read and page-edit ahead of the semantic pick.
  EXPECT_THAT(list.Items[0].Needs, ElementsAre("page-read", "page-edit", "file-manage"));
  EXPECT_THAT(list.Items[1].Needs, ElementsAre("quoteitem"));  // never a local one for an api item
  EXPECT_THAT(list.Items[2].Needs, ElementsAre("page-read", "page-edit", "file-manage"));
  EXPECT_THAT(list.Items[3].Needs, ElementsAre("browse"));
  EXPECT_THAT(list.Items[4].Needs, IsEmpty());
  EXPECT_THAT(list.Items[5].Needs, IsEmpty());  // its words already name what it needs
  EXPECT_THAT(notes, ElementsAre("t1 按语义补能力 file-manage（文件管理）", "t2 按语义补能力 quoteitem（报价项）",
                                 "t3 按语义补能力 file-manage（文件管理）"));
  EXPECT_THAT(traces_[0], Pair("能力推断(语义)", "t1 file-manage 0.80 " + emb.Name()));

  // A local pick of page-edit itself is not listed twice.
  emb.weights = {{"page-edit", 0.8}};
  list.Items = {Item().id("t1").who("local").what("整理一下")};
  (void)semanticFill(&env_, list);
  EXPECT_THAT(list.Items[0].Needs, ElementsAre("page-read", "page-edit"));
}

TEST_F(CapSearchTest, RescueNamesOneCapabilityTheItemLacks) {
  FakeEmbedder emb(uniqueModel("rescue"));
  useEmbedder(emb);
  keep({Item().id("t1").who("local").what("整理")});

  emb.weights = {{"file-manage", 0.8}};
  EXPECT_THAT(RescueNoCapability(&env_, "没有改名工具"), ElementsAre("file-manage"));
  EXPECT_THAT(traces_.back(), Pair("缺能力语义补救", "t1 file-manage 0.80 " + emb.Name()));
  // The search text is the item's own words, a blank, and the reason given by the caller.
  EXPECT_EQ(emb.queries.back(), "整理 没有改名工具");

  emb.weights = {{"page-edit", 0.8}};  // an item without needs holds page-read and page-edit
  EXPECT_THAT(RescueNoCapability(&env_, "x"), IsEmpty());
  emb.weights = {{"paint", 0.8}};  // only local and api capabilities
  EXPECT_THAT(RescueNoCapability(&env_, "x"), IsEmpty());

  emb.weights = {{"file-manage", 0.8}};
  // Three loaded capabilities are enough to stop the rescue, even though file-manage is not among
  // them.
  env_.CapLoaded = {"nav", "site", "order"};
  EXPECT_THAT(RescueNoCapability(&env_, "x"), IsEmpty());
  // Emptied again so that the refusals below come from the executor and the absent session, not
  // from the loaded list.
  env_.CapLoaded.clear();
  EXPECT_THAT(RescueNoCapability(nullptr, "x"), IsEmpty());

  keep({Item().id("t1").who("paint").what("整理")});
  EXPECT_THAT(RescueNoCapability(&env_, "x"), IsEmpty());
  env_.State = nullptr;
  EXPECT_THAT(RescueNoCapability(&env_, "x"), IsEmpty());
}

}  // namespace
}  // namespace tevako::kernel::tool::capability
