/*
 * Checks how facts and experiences enter the store, change and leave it again. The tests call
 * Remember, Forget, Correct, Prune, MarkStale and KeepExperience on a real site.db, then read the
 * rows back and compare the answers and traces word for word. Rows stay in the store for the whole
 * test, so later steps build on the ids, scopes and vectors that earlier steps left. The fixed
 * clock is advanced by hand where a use time has to differ from a creation time.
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
using localfs::MemoryRow;
using testing::experienceOf;
using testing::FakeEmbedder;
using testing::MemoryTest;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// Repeats one character that takes three bytes in UTF-8, so the length limits prove to count
// characters: chars(200) is 600 bytes and is still accepted as a fact.
std::string chars(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "字";
  return s;
}

// ---- remembering ----

TEST_F(MemoryTest, RememberRefusals) {
  struct Row {
    std::string fact, portrait, message;
  };
  // The last two rows reach the portrait check in different ways: one fact is the beginning of a
  // portrait line, the other matches the value behind a label, its full stop aside.
  const std::vector<Row> cases = {
      {" \n ", "", "事实不能为空"},
      {chars(201), "", "一条事实不超过 200 字，请拆短"},
      {"密码" + chars(200), "", "一条事实不超过 200 字，请拆短"},  // the length comes first
      {"我的手机 13812345678", "", "像凭证、密码、手机号或邮箱的内容不能记住"},
      {"主营定制家具", "公司：小店\n主营定制家具和软装", "画像里已有这一项，以画像为准；要改画像请用 writeportrait"},
      {"定制家具。", "主营：定制家具\n地址：", "画像里已有这一项，以画像为准；要改画像请用 writeportrait"},
  };
  Memory m = memory();
  for (const Row& row : cases) {
    SCOPED_TRACE(row.fact);
    EXPECT_THAT(m.Remember(ctx, row.fact, "user", row.portrait), HasMessage(row.message));
  }
  // A refused fact leaves no row behind, so the table is still empty after all the cases.
  EXPECT_THAT(rows(), IsEmpty());
  // The limit is inclusive: 200 characters pass where 201 were refused.
  EXPECT_THAT(m.Remember(ctx, chars(200), "user", ""), IsOk());
  EXPECT_THAT(m.Remember(ctx, "定制家具。", "user", "  "), IsOk());  // a blank portrait says nothing
  EXPECT_FALSE(inPortrait("主营定制家具", "主营：定制家具"));       // similar, but below 0.75
}

TEST_F(MemoryTest, RememberAddsARow) {
  Memory m = memory();
  // Outer spaces are dropped, but the bracketed tag stays part of the stored text.
  EXPECT_EQ(*m.Remember(ctx, "  [报价] 首页价格写 199 元 ", "assistant", ""), "已记住 事实#1：[报价] 首页价格写 199 元");
  EXPECT_EQ(*m.Remember(ctx, "导航栏只留五项", "", ""), "已记住 事实#2：导航栏只留五项");
  EXPECT_EQ(*m.Remember(ctx, "页脚写上备案号", "exec", ""), "已记住 事实#3：页脚写上备案号");
  std::vector<MemoryRow> all = rows();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].Kind, "fact");
  // Both "assistant" and an empty source are stored as "user", while "exec" below is kept as
  // given.
  EXPECT_EQ(all[0].Source, "user");
  // Remember takes no scope argument; the scope is worked out from the text of the fact.
  EXPECT_EQ(all[0].Scope, "price");
  // Without an embedder the row is tagged "charfreq" and its vector stays empty.
  EXPECT_EQ(all[0].VecModel, "charfreq");
  EXPECT_EQ(all[0].Vector, "");
  EXPECT_EQ(all[0].CreatedAt, m.now());
  EXPECT_EQ(all[0].UsedAt, m.now());
  EXPECT_EQ(all[1].Source, "user");
  EXPECT_EQ(all[1].Scope, "nav");
  EXPECT_EQ(all[2].Source, "exec");
  EXPECT_EQ(traces[0].title, "记忆写入");
  EXPECT_EQ(traces[0].text, "新增 事实#1：[报价] 首页价格写 199 元");
}

TEST_F(MemoryTest, RememberMergesTheSameFactInOtherWords) {
  Memory m = memory();
  ASSERT_THAT(m.Remember(ctx, "首页标题用红色", "user", ""), IsOk());
  // One hit before the merge makes the later check on Hits meaningful: a merge that reset the
  // counter would show 0.
  m.Touch({1});
  const MemoryRow before = rows()[0];
  // With the clock an hour on, a renewed UsedAt can be told from a CreatedAt that was kept.
  clock_.advance(std::chrono::hours(1));
  // The two texts differ only in punctuation, so the new wording and source replace the old ones
  // in the same row.
  EXPECT_EQ(*m.Remember(ctx, "首页标题，用红色！", "answer", ""), "已更新记忆 事实#1：首页标题，用红色！");
  std::vector<MemoryRow> all = rows();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Text, "首页标题，用红色！");
  EXPECT_EQ(all[0].Source, "answer");
  EXPECT_EQ(all[0].Hits, before.Hits);
  EXPECT_EQ(all[0].CreatedAt, before.CreatedAt);
  EXPECT_EQ(all[0].UsedAt, m.now());
  EXPECT_NE(all[0].UsedAt, before.UsedAt);
  EXPECT_EQ(traces.back().text, "覆盖 事实#1：首页标题用红色 → 首页标题，用红色！");

  // Texts about different pages never merge.
  ASSERT_THAT(m.Remember(ctx, "网页/a.html 标题用红色", "user", ""), IsOk());
  // Only one letter of the path differs, yet the fact gets a row and an id of its own.
  EXPECT_EQ(*m.Remember(ctx, "网页/b.html 标题用红色", "user", ""), "已记住 事实#3：网页/b.html 标题用红色");
}

TEST_F(MemoryTest, RememberWithVectorsEmbedsOnlyTheNewFact) {
  // These five rows take ids 1 to 5 and point along axis 1. Their cosine to at(0.95) is only about
  // 0.31, so they are no candidates for a merge.
  for (int i = 0; i < 5; ++i) vectorFact("事实 " + std::to_string(i), FakeEmbedder::raw(0, 1));
  int64_t red = vectorFact("首页标题用红色", FakeEmbedder::along());
  embedder.set("首页标题用红色吧", FakeEmbedder::at(0.95));  // over the merge value 0.93
  embedder.set("完全无关的一句话", FakeEmbedder::at(0.95));  // as close by vector, no shared characters
  Memory m = memory(&embedder);

  EXPECT_EQ(*m.Remember(ctx, "首页标题用红色吧", "user", ""), "已更新记忆 事实#" + std::to_string(red) + "：首页标题用红色吧");
  ASSERT_EQ(embedder.calls, 1);
  // A single text was sent: the stored rows already carry current vectors and need no embedding.
  EXPECT_THAT(embedder.batches[0], ElementsAre("首页标题用红色吧"));
  EXPECT_FALSE(embedder.flags[0]);  // embedded as a stored document, and its vector reused
  // Ids start at 1 and the rows are listed in id order, so the row with id n is at index n - 1.
  MemoryRow merged = rows()[red - 1];
  EXPECT_EQ(merged.VecModel, "bge-test|doc2");
  EXPECT_EQ(decodeVector(merged.Vector), FakeEmbedder::at(0.95));

  // The merged row now holds at(0.95) itself, so this fact has a cosine of 1 to it and still gets
  // a new row. Closeness by vector alone is not enough for a merge.
  EXPECT_EQ(*m.Remember(ctx, "完全无关的一句话", "user", ""), "已记住 事实#7：完全无关的一句话");
  EXPECT_EQ(embedder.calls, 2);
}

TEST_F(MemoryTest, PruneOrder) {
  auto row = [](std::string text, bool stale, int64_t success, int64_t hits, std::string used) {
    MemoryRow r;
    r.Kind = "fact";
    r.Text = std::move(text);
    r.Stale = stale;
    r.Success = success;
    r.Hits = hits;
    r.UsedAt = std::move(used);
    r.CreatedAt = "2025-01-01T00:00:00Z";
    return r;
  };
  // These rows fill the fact table to its limit of 200, so exactly the four rows added next have
  // to go.
  addAll(std::vector<MemoryRow>(200, row("普通", false, 1, 1, "2025-06-01T00:00:00Z")));
  int64_t old = add(row("旧", false, 1, 1, ""));  // last use falls back to the creation time
  int64_t hits = add(row("少用", false, 1, 0, "2025-06-01T00:00:00Z"));
  // Nine hits do not save this row: success is compared before hits.
  int64_t success = add(row("少成", false, 0, 9, "2025-06-01T00:00:00Z"));
  // High counts do not help here either, as a stale row goes before any row that is not stale.
  int64_t stale = add(row("过期", true, 9, 9, "2025-06-01T00:00:00Z"));
  // One more than the 100 experiences that are kept; the two kinds are counted and pruned apart.
  addAll(std::vector<MemoryRow>(101, MemoryRow{.Kind = "experience", .Text = "经验"}));

  memory().Prune();
  std::vector<MemoryRow> facts = rows("fact");
  EXPECT_EQ(facts.size(), 200u);
  EXPECT_EQ(rows("experience").size(), 100u);
  for (const MemoryRow& r : facts) EXPECT_TRUE(r.ID != stale && r.ID != success && r.ID != hits && r.ID != old);
  ASSERT_EQ(traces.size(), 2u);
  // The trace lists ids in the order of removal: stale first, then fewest successes, fewest hits
  // and earliest last use.
  EXPECT_EQ(traces[0].text, "fact 删掉 " + std::to_string(stale) + "、" + std::to_string(success) + "、" +
                                std::to_string(hits) + "、" + std::to_string(old));
  EXPECT_EQ(traces[1].text, "experience 删掉 " + std::to_string(stale + 1));  // the lowest id among equals
}

TEST_F(MemoryTest, RememberIntoAFullTablePrunesOne) {
  std::vector<MemoryRow> full;
  for (int i = 0; i < 200; ++i) full.push_back(MemoryRow{.Kind = "fact", .Text = "事实 " + std::to_string(i),
                                                          .CreatedAt = "2025-01-01T00:00:00Z"});
  addAll(full);
  Memory m = memory();
  // The new row makes 201. It is marked as used now, in June, while the old rows fall back to
  // their creation time in January, so the new fact is not the one pruned.
  ASSERT_THAT(m.Remember(ctx, "新的一条完全不同", "user", ""), IsOk());
  std::vector<MemoryRow> facts = rows("fact");
  EXPECT_EQ(facts.size(), 200u);
  EXPECT_EQ(facts.back().Text, "新的一条完全不同");
  EXPECT_EQ(facts.front().ID, 2);  // the oldest unused one went
}

// ---- forgetting ----

TEST_F(MemoryTest, Forget) {
  Memory m = memory();
  EXPECT_THAT(m.Forget(ctx, "  "), HasMessage("要忘掉的内容不能为空"));
  // An empty store gives the same answer as a store in which nothing matches.
  EXPECT_THAT(m.Forget(ctx, "首页标题"), HasMessage("没有对得上的记忆"));
  fact("首页标题用红色");
  int64_t footer = fact("页脚写上备案号");
  EXPECT_THAT(m.Forget(ctx, "完全无关"), HasMessage("没有对得上的记忆"));
  // The words need not stand together in the fact, and only the matching row is removed.
  EXPECT_EQ(*m.Forget(ctx, "页脚 备案号"), "已忘掉 事实#" + std::to_string(footer) + "：页脚写上备案号");
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_EQ(traces.back().title, "记忆删除");
}

// ---- correcting ----

TEST_F(MemoryTest, CorrectReachesCompatibleScopesOnly) {
  Memory m = memory();
  EXPECT_THAT(m.Correct(ctx, " "), HasMessage("纠正说明不能为空"));
  // Correct tells an empty store apart from one where no row fits: the last check of this test
  // gets another message.
  EXPECT_THAT(m.Correct(ctx, "报价绑错了"), HasMessage("没有可清理的记忆"));
  // Three rows share one text, so the scope alone decides which of them is removed.
  int64_t price = fact("报价单绑定 uuid-7", "price");
  fact("报价单绑定 uuid-7", "style");
  fact("报价单绑定 uuid-7", "site");
  // A note for "price" does not reach the row of the whole site, although its text is the same.
  EXPECT_EQ(*m.Correct(ctx, "scope:price 报价单绑定 uuid-7"),
            "已清理 1 条错误记忆：\n- 事实#" + std::to_string(price) +
                "：报价单绑定 uuid-7\n请重写对话摘要，去掉已否定的错误约定（例如走错工具、绑错 uuid）。");
  // Without a scope word (and with nothing to infer one from) the note is
  // about the whole site.
  int64_t site = fact("按钮统一圆角", "site");
  fact("按钮统一圆角", "nav");
  EXPECT_THAT(*m.Correct(ctx, "按钮统一圆角是错的"),
              ::testing::StartsWith("已清理 1 条错误记忆：\n- 事实#" + std::to_string(site) + "："));
  std::vector<std::string> left;
  for (const MemoryRow& r : rows()) left.push_back(r.Scope);
  // The "site" row left here is the quotation one: the second note had its scope but not its text.
  EXPECT_THAT(left, ElementsAre("style", "site", "nav"));
  EXPECT_THAT(m.Correct(ctx, "完全对不上的说法"), HasMessage("没有对得上的错误记忆可清理"));
}

TEST_F(MemoryTest, CorrectByKeywordAndAtMostTen) {
  MemoryRow wrong;
  wrong.Kind = "experience";
  // The line break and the length matter for the last answer of this test, where the trigger is
  // printed on one line and cut.
  wrong.Trigger = "第一行\n第二行" + chars(90);
  wrong.Text = "做好了";
  wrong.Steps = encodeSteps(experienceOf("x", {"publish"}, "savepage"));
  wrong.Scope = "site";
  int64_t exp = add(wrong);
  for (int i = 0; i < 12; ++i) fact("按钮统一用圆角", "site");
  Memory m = memory();
  // 13 hits: the facts by their keywords and score, the experience only
  // because its steps name savepage; the ten best go.
  std::string answer = *m.Correct(ctx, "scope:site 不要用 savepage，按钮统一用圆角不对");
  EXPECT_THAT(answer, ::testing::StartsWith("已清理 10 条错误记忆：\n- 事实#"));
  // 13 rows minus 10 leaves two facts and the experience, which ranks behind the facts because
  // only a keyword reaches it.
  EXPECT_EQ(rows().size(), 3u);
  int lines = 0;
  // The comparison adds 1 or 0, so this counts one trace line for each removed row.
  for (const auto& t : traces) lines += t.title == "记忆纠正删除";
  EXPECT_EQ(lines, 10);
  ASSERT_EQ(rows("experience").size(), 1u);

  // A row far from the note by score is still reached by a keyword of it.
  int64_t keyword = fact("甲乙丙丁戊己庚辛壬癸子丑寅卯辰巳午未申酉戌亥 RenameFile", "site");
  EXPECT_EQ(*m.Correct(ctx, "scope:site 这条规则完全是错的千万不要再这样做了 renamefile"),
            "已清理 1 条错误记忆：\n- 事实#" + std::to_string(keyword) +
                "：甲乙丙丁戊己庚辛壬癸子丑寅卯辰巳午未申酉戌亥 RenameFile\n请重写对话摘要，去掉已否定的错误约定（例如走错工具、绑错 uuid）。");

  answer = *m.Correct(ctx, "scope:site 不要用 savepage 发布");
  // The break becomes a space, so 第一行 第二行 counts 7 characters; 73 more make 80, and the rest of
  // the 97 is replaced by the ellipsis.
  EXPECT_EQ(answer, "已清理 1 条错误记忆：\n- 经验#" + std::to_string(exp) + "：第一行 第二行" + chars(73) + "…" +
                        "\n请重写对话摘要，去掉已否定的错误约定（例如走错工具、绑错 uuid）。");
}

TEST(CorrectTokens, RunsThenWindows) {
  // Runs of at least four characters come first. Then spaces are removed and a window of four
  // slides by one: 13 characters give 10 windows. 发布首页 appears twice, as a run and as the last
  // window, because duplicates are kept.
  EXPECT_THAT(correctTokens("用 savepage 发布首页"),
              ElementsAre("savepage", "发布首页", "用sav", "save", "avep", "vepa", "epag", "page", "age发",
                          "ge发布", "e发布首", "发布首页"));
  // A three-letter word is no token by itself, but it is part of the windows.
  EXPECT_THAT(correctTokens("用 api"), ElementsAre("用api"));
  // Letters are lowered before the windows are cut: five characters give two windows, and the
  // two-character run 接口 is too short to be a token.
  EXPECT_THAT(correctTokens("API 接口"), ElementsAre("api接", "pi接口"));
  EXPECT_THAT(correctTokens("  "), IsEmpty());
}

// ---- stale marks and experiences ----

TEST_F(MemoryTest, MarkStale) {
  experience(experienceOf("改首页", {"page"}, "writefile"));  // steps mention 草稿/a.html
  Experience nav = experienceOf("改导航", {"nav"}, "savenav");
  // Without a path in its steps, this experience can be reached only through its basis, 网页/b.html.
  nav.Steps[0].Args = "顶部导航";
  experience(nav, {"网页/b.html"});
  fact("草稿/a.html 的标题");
  Memory m = memory();
  m.MarkStale(" ");
  EXPECT_THAT(traces, IsEmpty());
  // The leading slash here and the backslash below are evened out for the comparison, but the
  // trace shows the path as it was passed in.
  m.MarkStale("/草稿/a.html");
  m.MarkStale("网页\\b.html");
  m.MarkStale("网页\\b.html");  // already stale: nothing to trace
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(traces[0].title, "记忆过期");
  EXPECT_EQ(traces[0].text, "/草稿/a.html 涉及 1 条经验");
  // The fact names the same draft and stays fresh: only experiences are marked.
  for (const MemoryRow& r : rows()) EXPECT_EQ(r.Stale, r.Kind == "experience");
}

TEST_F(MemoryTest, KeepExperienceStrengthensTheSameWay) {
  Memory m = memory();
  Experience e = experienceOf("[风格] 首页改成蓝色", {"page"}, "writefile");
  e.Basis = {"草稿/a.html"};
  ASSERT_THAT(m.KeepExperience(ctx, e), IsOk());
  EXPECT_EQ(traces.back().text, "新增 经验#1：" + e.Brief());
  // Marked stale on purpose, so that the next KeepExperience can be seen to clear the mark.
  m.MarkStale("草稿/a.html");
  clock_.advance(std::chrono::hours(2));

  Experience again = e;
  // The trigger is no part of the match. Capabilities and steps decide, and the newer trigger
  // replaces the old one.
  again.Trigger = "关于页也改成蓝色";
  again.Steps[0].Args = "草稿/关于.html";  // another draft: the same way of working
  again.Result = "";
  ASSERT_THAT(m.KeepExperience(ctx, again), IsOk());
  std::vector<MemoryRow> all = rows();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Success, 2);
  EXPECT_FALSE(all[0].Stale);
  EXPECT_EQ(all[0].Trigger, "关于页也改成蓝色");
  EXPECT_EQ(all[0].Text, "做好了");  // an empty result keeps the old one
  // The scope is still "style", although the new trigger no longer carries the tag.
  EXPECT_EQ(all[0].Scope, "style");
  EXPECT_EQ(all[0].UsedAt, m.now());
  EXPECT_THAT(decodeBasis(all[0].Basis), ElementsAre("草稿/a.html"));
  Experience prepared = again;
  // The trace prints the prepared form of the experience, so the expected text is taken from a
  // prepared copy.
  PrepareExperience(prepared);
  EXPECT_EQ(traces.back().text, "经验#1 能力+步骤命中强化成功 2 次：" + prepared.Brief());

  Experience wider = e;
  // One more capability makes it another way of working, so a second row is added even though the
  // steps are equal.
  wider.Caps = {"page", "seo"};
  ASSERT_THAT(m.KeepExperience(ctx, wider), IsOk());
  EXPECT_EQ(rows().size(), 2u);
}

TEST_F(MemoryTest, KeepExperienceMatchesABareStepList) {
  MemoryRow old;
  old.Kind = "experience";
  old.Trigger = "旧的";
  // This step list carries no capabilities, and it has to match an experience that has none
  // either.
  old.Steps = R"([{"agent":"local","func":"writefile","args":"草稿/x.html"}])";
  old.Success = 3;
  add(old);
  Experience e;
  e.Trigger = "新的";
  e.Steps = {{"", "local", "writefile", "草稿/y.html"}};
  ASSERT_THAT(memory().KeepExperience(ctx, e), IsOk());
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].Success, 4);
  PrepareExperience(e);
  // The match also rewrites the stored steps in the form that encodeSteps gives, with the new
  // arguments.
  EXPECT_EQ(rows()[0].Steps, encodeSteps(e));
}

TEST_F(MemoryTest, KeepExperienceWithoutStepsOpensNothing) {
  Memory m = memory();
  m.Dir = "";
  // An experience without steps is accepted and dropped before the folder is looked at; the next
  // line has a step and fails on the blank folder.
  EXPECT_THAT(m.KeepExperience(ctx, Experience{}), IsOk());
  EXPECT_THAT(m.KeepExperience(ctx, experienceOf("x", {}, "f")), HasMessage("没有站点目录"));
}

// A store failure reaches the caller with what memory was doing in front,
// the store's own error kept as the cause.
TEST_F(MemoryTest, StoreFailuresSayWhatMemoryWasDoing) {
  // A plain file where the site folder should be makes every attempt to open the store fail.
  tmp_.write("file", "not a folder");
  Memory m = memory();
  m.Dir = (tmp_ / "file").string();
  // Opening the same path directly yields the store's own error, which each of the four calls must
  // carry as its cause.
  auto opened = localfs::OpenDir(m.Dir);
  ASSERT_FALSE(opened.ok());
  const core::Error store = opened.error();
  expectStoreFailures({
      {"remember", statusOf(m.Remember(ctx, "首页标题用蓝色", "user", "")), "remembering a fact: "},
      {"forget", statusOf(m.Forget(ctx, "首页标题")), "forgetting a fact: "},
      {"correct", statusOf(m.Correct(ctx, "报价绑错了")), "correcting memories: "},
      {"keep", m.KeepExperience(ctx, experienceOf("x", {}, "f")), "keeping an experience: "},
  }, store);
}

TEST_F(MemoryTest, KeepExperienceStoresTheTriggerVector) {
  Memory m = memory(&embedder);
  ASSERT_THAT(m.KeepExperience(ctx, experienceOf("  首页改成蓝色  ", {"page"}, "writefile")), IsOk());
  // Only the trimmed trigger is embedded; the result text is not sent.
  EXPECT_THAT(embedder.sent(), ElementsAre("首页改成蓝色"));
  EXPECT_EQ(rows()[0].VecModel, "bge-test|doc2");
}

}  // namespace
}  // namespace tevako::kernel::memory
