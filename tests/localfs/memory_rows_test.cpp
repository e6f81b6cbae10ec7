/*
 * Pins the store's handling of memories, route samples and the phrases that ask it to go on. The
 * tests call the store and then read the SQLite tables directly, so both the returned values and
 * the stored form are checked. Query results come back as text, with "|" between columns and ";"
 * between rows. Table-driven tests empty their table before a case, because their counts cover the
 * whole table. A store that cannot be opened shows which calls finish before they need the
 * database.
 */
#include <algorithm>
#include <filesystem>
#include <latch>
#include <map>
#include <mutex>
#include <thread>

#include "localfs/internal/pool.h"
#include "rows_fixture.h"

namespace tevako::localfs {
namespace {

using ::testing::HasSubstr;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

using LocalfsMemoryTest = RowsTest;

// Text is the same for all rows built here, so tests tell them apart by Steps or Basis, the two
// columns the path search is tested on.
MemoryRow experience(std::string steps, std::string basis = "") {
  MemoryRow m;
  m.Kind = "experience";
  m.Text = "改首页";
  m.Steps = std::move(steps);
  m.Basis = std::move(basis);
  return m;
}

TEST_F(LocalfsMemoryTest, MemoriesRoundTripEveryColumn) {
  // The vector needs its explicit length of 4: it starts with NUL bytes, and a plain C string
  // would end there and be empty. The "?" is the byte 3F, which gives the 0000803F read back
  // below.
  MemoryRow fact{0,  "fact", "站点叫小店", "店名", "", "用户说的", "chat",
                 std::string("\x00\x00\x80?", 4), "m|doc2", 3, 2, "2025-03-01 09:00",
                 "2025-02-01 08:00", true, "site"};
  auto factID = store_.AddMemory(fact);
  ASSERT_THAT(factID, IsOk());
  auto expID = store_.AddMemory(experience(R"([{"path":"网页/a.html"}])"));
  ASSERT_THAT(expID, IsOk());
  EXPECT_LT(*factID, *expID);
  // The stored form: the vector as blob bytes, the flag as 1.
  EXPECT_EQ(rows("SELECT kind, text, trigger_text, steps, basis, source, hex(vector), typeof(vector), "
                 "vec_model, hits, success, used_at, created_at, stale, scope FROM memories WHERE id = " +
                 std::to_string(*factID)),
            "fact|站点叫小店|店名||用户说的|chat|0000803F|blob|m|doc2|3|2|2025-03-01 09:00|"
            "2025-02-01 08:00|1|site");

  // An empty kind lists every kind, oldest id first, so the fact is at index 0 and the experience
  // at index 1.
  auto all = store_.ListMemories("");
  ASSERT_THAT(all, IsOk());
  ASSERT_EQ(all->size(), 2u);
  // The row was built with ID 0. Taking over the assigned id lets the comparison cover the whole
  // struct.
  fact.ID = *factID;
  EXPECT_EQ((*all)[0], fact);
  // No vector is stored as NULL and reads back empty.
  EXPECT_EQ((*all)[1].Vector, "");
  EXPECT_EQ(one("SELECT typeof(vector) FROM memories WHERE id = " + std::to_string(*expID)), "null");

  auto facts = store_.ListMemories("fact");
  ASSERT_THAT(facts, IsOk());
  ASSERT_EQ(facts->size(), 1u);
  EXPECT_EQ((*facts)[0].ID, *factID);

  // The copy already carries the stored ID, which is how the update finds its row. Clearing the
  // vector, the flag and the count proves that empty and zero values are written too, not skipped
  // as unset.
  MemoryRow changed = fact;
  changed.Text = "站点叫大店";
  changed.Vector.clear();
  changed.Stale = false;
  changed.Hits = 0;
  ASSERT_THAT(store_.UpdateMemory(changed), IsOk());
  all = store_.ListMemories("fact");
  ASSERT_THAT(all, IsOk());
  EXPECT_EQ((*all)[0], changed);
  // typeof yields the text 'null' for a NULL vector, so the concatenation still produces a string;
  // joining the column itself would make the whole result NULL.
  EXPECT_EQ(one("SELECT typeof(vector) || ' ' || stale || ' ' || hits FROM memories WHERE id = " +
                std::to_string(*factID)),
            "null 0 0");

  ASSERT_THAT(store_.DeleteMemory(*factID), IsOk());
  EXPECT_EQ(one("SELECT group_concat(kind) FROM memories"), "experience");
}

TEST_F(LocalfsMemoryTest, TouchCountsEachMention) {
  auto a = store_.AddMemory(experience("a"));
  auto b = store_.AddMemory(experience("b"));
  ASSERT_THAT(a, IsOk());
  ASSERT_THAT(b, IsOk());
  // The first id is listed twice and ends with 2 hits, the second once with 1. The id 100 past the
  // last matches no row and is passed over without an error.
  ASSERT_THAT(store_.TouchMemories({*a, *b, *a, *b + 100}, "2025-03-02 10:00"), IsOk());
  EXPECT_EQ(rows("SELECT hits, used_at FROM memories ORDER BY id"),
            "2|2025-03-02 10:00;1|2025-03-02 10:00");
  // Nothing to touch: not even the database is opened.
  EXPECT_THAT(unopenable().TouchMemories({}, "x"), IsOk());
  // One id is enough to need the database, so here the open failure comes through, and the message
  // says what was being done.
  EXPECT_THAT(unopenable().TouchMemories({1}, "x"), HasMessage(HasSubstr("touching memories in ")));
}

TEST_F(LocalfsMemoryTest, StaleMarksExperiencesThatMentionThePath) {
  struct Case {
    const char* name;
    std::vector<MemoryRow> rows;
    const char* path;
    int64_t marked;
  } cases[] = {
      {"leading slash", {experience(R"(["网页/a.html"])"), experience("", "改了网页/a.html")}, "/网页/a.html", 2},
      {"backslashes", {experience(R"(["网页/a.html"])")}, " \\网页\\a.html\\ ", 1},
      {"ASCII case", {experience(R"(["网页/A.HTML"])")}, "网页/a.html", 1},
      {"other file", {experience(R"(["网页/b.html"])")}, "网页/a.html", 0},
      {"percent literal", {experience("网页/100%.html"), experience("网页/100x.html")}, "网页/100%.html", 1},
      {"underscore literal", {experience("网页/a_b.html"), experience("网页/axb.html")}, "网页/a_b.html", 1},
      {"only slashes", {experience("/")}, " // ", 0},
      {"blank", {experience(" ")}, "  ", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM memories");
    for (const auto& row : c.rows) ASSERT_THAT(store_.AddMemory(row), IsOk());
    auto n = store_.StaleMemories(c.path);
    ASSERT_THAT(n, IsOk());
    EXPECT_EQ(*n, c.marked);
    // The returned count and the flags in the table must agree; a right count alone would not show
    // that the rows were changed.
    EXPECT_EQ(one("SELECT count(*) FROM memories WHERE stale = 1"), std::to_string(c.marked));
  }

  // Facts are never marked; experiences already stale are not counted again.
  exec("DELETE FROM memories");
  // The fact has the same matching steps as the experience, so its kind is the one thing that
  // keeps it unmarked.
  MemoryRow fact = experience("网页/a.html");
  fact.Kind = "fact";
  MemoryRow stale = experience("网页/a.html");
  stale.Stale = true;
  for (const auto& row : {fact, stale, experience("网页/a.html")}) ASSERT_THAT(store_.AddMemory(row), IsOk());
  // Three rows mention the path, but one is a fact and one is already stale, which leaves 1. The
  // repeated call finds nothing new and gives 0. The fallback of -1 keeps a failed call from
  // passing as a count of 0.
  EXPECT_EQ(store_.StaleMemories("网页/a.html").valueOr(-1), 1);
  EXPECT_EQ(store_.StaleMemories("网页/a.html").valueOr(-1), 0);
  EXPECT_EQ(one("SELECT stale FROM memories WHERE kind = 'fact'"), "0");

  // " / " trims to nothing, so the answer is 0 before any attempt to open the database.
  EXPECT_EQ(unopenable().StaleMemories(" / ").valueOr(-1), 0);
}

RouteRow route(std::string text, int64_t state) {
  RouteRow r;
  r.Text = std::move(text);
  r.Agent = "builder";
  r.State = state;
  return r;
}

TEST_F(LocalfsMemoryTest, RouteSamplesSettleAndStoreVectors) {
  // The length of 2 keeps the trailing NUL byte in the vector, which must show up as 0100 in the
  // hex column.
  RouteRow full{0, "改首页", "builder", "writer", 0.75, std::string("\x01\x00", 2), "m|q1",
                kRouteAwaiting, "2025-03-01 09:00"};
  auto id = store_.AddRoute(full);
  ASSERT_THAT(id, IsOk());
  // The state is part of the text, giving s1, s-1 and s0 in insertion order after the full row.
  // Two samples are then awaiting: the full one and s0.
  for (int64_t state : {kRouteConfirmed, kRouteRejected, kRouteAwaiting}) {
    ASSERT_THAT(store_.AddRoute(route("s" + std::to_string(state), state)), IsOk());
  }
  auto awaiting = store_.ListRoutes(kRouteAwaiting);
  ASSERT_THAT(awaiting, IsOk());
  ASSERT_EQ(awaiting->size(), 2u);
  full.ID = *id;
  EXPECT_EQ((*awaiting)[0], full);
  EXPECT_EQ(rows("SELECT text, agent, predicted, score, hex(vector), typeof(vector), vec_model, state, "
                 "created_at FROM route_samples ORDER BY id LIMIT 2"),
            "改首页|builder|writer|0.75|0100|blob|m|q1|0|2025-03-01 09:00;"
            "s1|builder||0.0||null||1|");

  // The vector and the name of its model are replaced together, and listing again proves that both
  // reached the row.
  ASSERT_THAT(store_.SetRouteVector(*id, std::string("\x02\x00", 2), "n|q1"), IsOk());
  awaiting = store_.ListRoutes(kRouteAwaiting);
  ASSERT_THAT(awaiting, IsOk());
  EXPECT_EQ((*awaiting)[0].Vector, std::string("\x02\x00", 2));
  EXPECT_EQ((*awaiting)[0].VecModel, "n|q1");

  // Settling touches just the two awaiting samples. The states in id order go from 0;1;-1;0 to
  // 1;1;-1;1, so the rejected one keeps its verdict.
  auto settled = store_.SettleRoutes(kRouteConfirmed);
  ASSERT_THAT(settled, IsOk());
  EXPECT_EQ(*settled, 2);
  EXPECT_EQ(rows("SELECT state FROM route_samples ORDER BY id"), "1;1;-1;1");
}

TEST_F(LocalfsMemoryTest, PruneDropsRejectedThenOldest) {
  // Rejected samples are dropped first, then the oldest until keep remain. With 503 rows and 2
  // rejected, 501 are left, so s0 goes as well and s1 is the oldest of 500.
  struct Case {
    const char* name;
    int rows;
    std::vector<int> rejected;  // positions (0-based) of rejected samples
    int64_t keep;
    std::string survivorsFrom;  // lowest surviving position, then the rest
    int left;
  } cases[] = {
      {"under the limit", 498, {}, 500, "s0", 498},
      {"rejected go first", 503, {10, 20}, 500, "s1", 500},
      {"keep more than there are", 3, {}, 10, "s0", 3},
      {"keep none", 3, {1}, 0, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM route_samples");
    {
      // One transaction avoids a commit for each of some 500 rows. The block ends the life of this
      // db object before PruneRoutes runs.
      auto db = side();
      ASSERT_THAT(db.exec("BEGIN"), IsOk());
      for (int i = 0; i < c.rows; ++i) {
        bool rejected = std::find(c.rejected.begin(), c.rejected.end(), i) != c.rejected.end();
        ASSERT_THAT(db.run("INSERT INTO route_samples(text, agent, state) VALUES(?, 'a', ?)",
                           "s" + std::to_string(i), rejected ? -1 : 1),
                    IsOk());
      }
      ASSERT_THAT(db.exec("COMMIT"), IsOk());
    }
    ASSERT_THAT(store_.PruneRoutes(c.keep), IsOk());
    EXPECT_EQ(one("SELECT count(*) FROM route_samples"), std::to_string(c.left));
    // With no row left the query is expected to read as an empty string, which is what the "keep
    // none" case lists.
    EXPECT_EQ(one("SELECT text FROM route_samples ORDER BY id LIMIT 1"), c.survivorsFrom);
    EXPECT_EQ(one("SELECT count(*) FROM route_samples WHERE state = -1"), "0") << "when pruning";
  }
}

TEST_F(LocalfsMemoryTest, RowsWrittenFromManyThreadsKeepTheirIDs) {
  constexpr int kThreads = 8, kEach = 80;
  std::mutex mu;
  std::map<int64_t, std::string> memories, routes;  // guarded by mu
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread opens its own store on the same site, so the inserts compete in the database
      // and not inside one shared object.
      auto s = OpenDir(site());
      ASSERT_THAT(s, IsOk());
      // The latch holds the threads until all 8 have opened their store, so that the inserts
      // really overlap.
      start.arrive_and_wait();
      for (int i = 0; i < kEach; ++i) {
        const std::string text = std::to_string(t) + "-" + std::to_string(i);
        auto m = s->AddMemory(experience(text));
        auto r = s->AddRoute(route(text, kRouteAwaiting));
        EXPECT_THAT(s->AppendChat("user", "", text), IsOk());
        ASSERT_THAT(m, IsOk());
        ASSERT_THAT(r, IsOk());
        // The lock is taken after the inserts. Held any earlier, it would line the threads up and
        // hide a mixed-up id.
        std::lock_guard<std::mutex> lock(mu);
        memories[*m] = text;
        routes[*r] = text;
      }
      EXPECT_THAT(s->Close(), IsOk());
    });
  }
  for (auto& th : threads) th.join();
  // The maps are keyed by id, so an id handed out twice would overwrite an entry and leave fewer
  // than 8 * 80 = 640.
  ASSERT_EQ(memories.size(), size_t(kThreads * kEach));
  ASSERT_EQ(routes.size(), size_t(kThreads * kEach));
  // Each returned id is the row that call inserted, never a neighbour's.
  auto joined = [](const std::map<int64_t, std::string>& m) {
    // Builds the same "id|text;id|text" form as the query result. The map iterates by ascending
    // id, which matches ORDER BY id.
    std::string out;
    for (const auto& [id, text] : m) out += (out.empty() ? "" : ";") + std::to_string(id) + "|" + text;
    return out;
  };
  EXPECT_EQ(rows("SELECT id, steps FROM memories ORDER BY id"), joined(memories));
  EXPECT_EQ(rows("SELECT id, text FROM route_samples ORDER BY id"), joined(routes));
  EXPECT_EQ(one("SELECT count(*) FROM chat_messages"), std::to_string(kThreads * kEach));
}

using LocalfsContinueTest = SiteTest;

TEST_F(LocalfsContinueTest, MatchesTheLexicon) {
  // Outer blanks go first, then punctuation at both ends, and the rest is compared with the
  // lexicon. A prefix row also limits the length: five characters pass, nine do not. A message of
  // nothing but punctuation leaves nothing to compare.
  struct Case {
    const char* message;
    bool want;
  } cases[] = {
      {"继续。", true},
      {"继续！！", true},
      {"…继续", true},
      {"  请接着做  ", true},
      {"继续改首页", true},           // prefix row, five characters
      {"继续 。", true},              // the blank stays: only the prefix row accepts it
      {"继续把首页标题改掉", false},  // prefix row, but nine characters
      {"我想继续", false},            // the phrase not at the start
      {"继续?!", true},
      {"Continue", false},
      {"。。", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(MatchContinue(site(), c.message), c.want);
  }
  // The lexicon is the site's own: a phrase a user added counts, and the
  // test leaves no hold behind.
  exec("INSERT INTO phrase_lexicon(kind, phrase, match_type) VALUES ('continue', ' 冲 ', 'exact')");
  // The phrase was stored with blanks around it and the message ends in punctuation; both must be
  // reduced to 冲 for the exact row to match.
  EXPECT_TRUE(MatchContinue(site(), "冲！"));
  EXPECT_EQ(internal::holdsForTesting(site()), -1);
}

TEST_F(LocalfsContinueTest, NothingToOpenIsNoMatch) {
  EXPECT_FALSE(MatchContinue("", "继续"));
  EXPECT_FALSE(MatchContinue("  ", "继续"));
  // A blank site name must not be used as a folder name, which would create a database under the
  // working directory.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "  " / "site.db"));
  // "plain" is a regular file, so no site folder can exist below it. The failure to open is
  // reported as no match.
  tmp_.write("plain", "x");
  EXPECT_FALSE(MatchContinue((tmp_ / "plain/site").string(), "继续"));
}

}  // namespace
}  // namespace tevako::localfs
