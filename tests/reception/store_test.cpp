#include "reception/store.h"

#include <set>

#include <fmt/format.h>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/sqlite.h"
#include "localfs/errors.h"
#include "reception_fixture.h"
#include "support/matchers.h"

namespace tevako::reception {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using testing::IsOk;

ReceptionVisitor visitor(std::string uuid, std::string lastActive = "") {
  ReceptionVisitor v;
  v.UUID = uuid;
  v.Name = "name-" + uuid;
  v.LastActive = std::move(lastActive);
  return v;
}

std::vector<std::string> uuids(const std::vector<ReceptionVisitor>& list) {
  std::vector<std::string> out;
  for (const auto& v : list) out.push_back(v.UUID);
  return out;
}

std::vector<std::string> columns(core::sqlite::Db& db, const std::string& table) {
  std::vector<std::string> out;
  auto st = db.prepare("PRAGMA table_info(" + table + ")");
  while (*st->step()) out.push_back(st->text(1));
  return out;
}

using StoreTest = SiteTest;

TEST_F(StoreTest, AFreshFileGetsTheWholeSchemaAndReopensUnchanged) {
  ASSERT_THAT(UpsertReception(store_, visitor("a")), IsOk());
  ASSERT_THAT(store_.Close(), IsOk());  // closes the reception database too

  auto db = core::sqlite::Db::open(tmp_ / "site" / "reception.db");
  ASSERT_THAT(db, IsOk());
  EXPECT_THAT(columns(*db, "visitors"),
              ElementsAre("uuid", "name", "ip", "ua", "online", "has_chat", "last_active", "note", "unread",
                          "intent", "intent_msg", "taken", "starred", "user_uuid", "vid", "intent_fp", "invalid",
                          "group_key", "handler_id", "handler_bridge_sub", "handler_display"));
  EXPECT_THAT(columns(*db, "messages"),
              ElementsAre("id", "visitor_uuid", "remote_id", "role", "kind", "content", "at"));
  auto idx = db->prepare("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name");
  std::vector<std::string> names;
  while (*idx->step()) names.push_back(idx->text(0));
  EXPECT_THAT(names, ElementsAre("idx_messages_visitor", "idx_visitors_active"));
  (void)db->close();

  auto again = localfs::OpenDir((tmp_ / "site").string());
  ASSERT_THAT(again, IsOk());
  store_ = *again;
  auto v = GetReception(store_, "a");
  ASSERT_THAT(v, IsOk());
  EXPECT_EQ(v->Name, "name-a");
}

TEST_F(StoreTest, AnOldFileIsMigratedAndKeepsItsRows) {
  ASSERT_THAT(store_.Close(), IsOk());
  {
    auto db = core::sqlite::Db::open(tmp_ / "site" / "reception.db");
    ASSERT_THAT(db->exec("CREATE TABLE visitors (uuid TEXT PRIMARY KEY, name TEXT, ip TEXT, ua TEXT,"
                         " online INTEGER, has_chat INTEGER, last_active TEXT, note TEXT, unread INTEGER,"
                         " intent TEXT, taken INTEGER);"
                         "CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, visitor_uuid TEXT,"
                         " remote_id TEXT, role TEXT, content TEXT, at TEXT, UNIQUE(visitor_uuid, remote_id));"
                         "INSERT INTO visitors (uuid, name, note, unread) VALUES ('old', 'Old', 'kept', 2);"
                         "INSERT INTO messages (visitor_uuid, remote_id, role, content, at)"
                         " VALUES ('old', 'm1', 'visitor', 'hi', '1');"),
                IsOk());
  }
  auto s = localfs::OpenDir((tmp_ / "site").string());
  ASSERT_THAT(s, IsOk());
  store_ = *s;
  auto v = GetReception(store_, "old");
  ASSERT_THAT(v, IsOk());
  EXPECT_EQ(v->Note, "kept");
  EXPECT_EQ(v->Unread, 2);
  EXPECT_FALSE(v->Invalid);
  auto msgs = ListReceptionMessages(store_, "old");
  ASSERT_THAT(msgs, IsOk());
  ASSERT_EQ(msgs->size(), 1u);
  EXPECT_EQ((*msgs)[0].Kind, "");  // a NULL kind reads as ""
  EXPECT_THAT(SetReceptionStar(store_, "old", true), IsOk());
}

TEST_F(StoreTest, AFolderThatCannotBeMadeFailsNamingTheFile) {
  tmp_.write("blocked", "a file where a folder should be");
  localfs::Store other;
  other.Root = (tmp_ / "blocked" / "site").string();
  auto st = UpsertReception(other, visitor("a"));
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.error().message(), HasSubstr("reception.db"));
}

TEST_F(StoreTest, UpsertKeepsTheOperatorsMarks) {
  ReceptionVisitor v = visitor("a", "2026-01-01");
  v.HasChat = true;
  v.GroupKey = "u:1";
  v.HandlerID = 7;
  ASSERT_THAT(UpsertReception(store_, v), IsOk());
  ASSERT_THAT(SetReceptionStar(store_, "a", true), IsOk());
  ASSERT_THAT(SetReceptionNote(store_, "a", "vip"), IsOk());
  ASSERT_THAT(SetReceptionInvalid(store_, "a", true), IsOk());
  ASSERT_THAT(SetReceptionIntent(store_, "a", "购买意向\n问价", 3, "fp"), IsOk());
  ASSERT_THAT(SetReceptionTaken(store_, "a", true), IsOk());

  ReceptionVisitor next;
  next.UUID = "a";
  next.Name = "new name";
  next.IP = "1.2.3.4";
  next.Online = true;
  next.Unread = 4;
  next.HandlerID = 9;  // still handled: taken stays
  next.HandlerDisplay = "  Ann  ";
  ASSERT_THAT(UpsertReception(store_, next), IsOk());
  auto got = GetReception(store_, "a");
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->Name, "new name");
  EXPECT_EQ(got->IP, "1.2.3.4");
  EXPECT_TRUE(got->Online);
  EXPECT_EQ(got->Unread, 4);
  EXPECT_EQ(got->LastActive, "");
  EXPECT_TRUE(got->HasChat);         // never back to 0
  EXPECT_EQ(got->GroupKey, "u:1");   // an empty key keeps the stored one
  EXPECT_EQ(got->HandlerID, 9u);
  EXPECT_EQ(got->HandlerDisplay, "Ann");
  EXPECT_TRUE(got->Starred);
  EXPECT_EQ(got->Note, "vip");
  EXPECT_TRUE(got->Invalid);
  EXPECT_EQ(got->Intent, "购买意向\n问价");
  EXPECT_TRUE(got->Taken);

  next.HandlerID = 0;  // no handler any more: taken is cleared
  next.GroupKey = "u:2";
  ASSERT_THAT(UpsertReception(store_, next), IsOk());
  got = GetReception(store_, "a");
  EXPECT_FALSE(got->Taken);
  EXPECT_EQ(got->GroupKey, "u:2");

  ASSERT_THAT(SetReceptionTaken(store_, "a", true), IsOk());
  next.HandlerBridgeSub = "sub-1";  // a bridge handler counts as a handler
  ASSERT_THAT(UpsertReception(store_, next), IsOk());
  EXPECT_TRUE(GetReception(store_, "a")->Taken);
}

TEST_F(StoreTest, FiltersSelectTheirRowsNewestFirst) {
  struct Row {
    const char* uuid;
    const char* active;
    bool online, hasChat, starred, invalid;
    int unread;
  };
  const Row rows[] = {
      {"plain", "2026-01-01", false, false, false, false, 0},
      {"online", "2026-01-05", true, false, false, false, 0},
      {"chat", "2026-01-03", false, true, false, false, 0},
      {"star", "2026-01-02", false, false, true, false, 0},
      {"unread", "2026-01-04", false, false, false, false, 2},
      {"bad", "2026-01-06", true, true, true, true, 5},
      {"msgonly", "2026-01-00", false, false, false, false, 0},
  };
  for (const auto& r : rows) {
    ReceptionVisitor v = visitor(r.uuid, r.active);
    v.Online = r.online;
    v.HasChat = r.hasChat;
    v.Unread = r.unread;
    ASSERT_THAT(UpsertReception(store_, v), IsOk());
    if (r.starred) {
      ASSERT_THAT(SetReceptionStar(store_, r.uuid, true), IsOk());
    }
    if (r.invalid) {
      ASSERT_THAT(SetReceptionInvalid(store_, r.uuid, true), IsOk());
    }
  }
  ASSERT_THAT(AddReceptionMessage(store_, "msgonly", "m1", "visitor", "text", "hi", "t"), IsOk());
  ASSERT_THAT(UpsertReception(store_, visitor("zzz", "2025")), IsOk());
  ASSERT_THAT(AddReceptionMessage(store_, "ghost", "m2", "visitor", "text", "hi", "t"), IsOk());

  struct Case {
    const char* filter;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"chat", {"chat", "msgonly"}},
      {"star", {"star"}},
      {"online", {"online"}},
      {"unread", {"unread"}},
      {"invalid", {"bad"}},
      {"", {"bad", "online", "unread", "chat", "star", "plain", "msgonly", "zzz"}},
      {"whatever", {"bad", "online", "unread", "chat", "star", "plain", "msgonly", "zzz"}},
  };
  for (const auto& c : cases) {
    auto list = ListReceptionPage(store_, c.filter, 0, 0);
    ASSERT_THAT(list, IsOk());
    EXPECT_EQ(uuids(*list), c.want) << c.filter;
  }
  auto chat = ListReceptionPage(store_, "chat", 0, 0);
  EXPECT_TRUE((*chat)[1].HasChat);
  EXPECT_FALSE(GetReception(store_, "plain")->HasChat);
}

TEST_F(StoreTest, AMessageOfAVisitorWithoutChatCountsAsChat) {
  ASSERT_THAT(UpsertReception(store_, visitor("a")), IsOk());
  // A message stored before the row existed leaves has_chat at 0.
  ASSERT_THAT(AddReceptionMessage(store_, "b", "m1", "visitor", "text", "hi", "t"), IsOk());
  ASSERT_THAT(UpsertReception(store_, visitor("b")), IsOk());
  EXPECT_FALSE(GetReception(store_, "b")->HasChat);
  auto chat = ListReceptionPage(store_, "chat", 0, 0);
  ASSERT_THAT(chat, IsOk());
  ASSERT_EQ(uuids(*chat), std::vector<std::string>{"b"});
  EXPECT_TRUE((*chat)[0].HasChat);
}

TEST_F(StoreTest, LimitsAndOffsets) {
  for (int i = 0; i < 30; ++i) {
    ASSERT_THAT(UpsertReception(store_, visitor(fmt::format("v{:02}", i), fmt::format("2026-01-{:02}", i))), IsOk());
  }
  EXPECT_EQ(ListReceptionPage(store_, "", 0, 0)->size(), 30u);
  auto page = ListReceptionPage(store_, "", 20, -5);
  ASSERT_EQ(page->size(), 20u);
  EXPECT_EQ(page->front().UUID, "v29");
  auto next = ListReceptionPage(store_, "", 20, 20);
  ASSERT_EQ(next->size(), 10u);
  EXPECT_EQ(next->front().UUID, "v09");
}

TEST_F(StoreTest, UnreadCountsIgnoreInvalidVisitors) {
  ASSERT_THAT(ReceptionUnread(store_), IsOk());
  EXPECT_EQ(*ReceptionUnread(store_), 0);
  ReceptionVisitor a = visitor("a");
  a.Unread = 3;
  ReceptionVisitor b = visitor("b");
  b.Unread = 4;
  ASSERT_THAT(UpsertReception(store_, a), IsOk());
  ASSERT_THAT(UpsertReception(store_, b), IsOk());
  EXPECT_EQ(*ReceptionUnread(store_), 7);
  ASSERT_THAT(SetReceptionInvalid(store_, "b", true), IsOk());
  EXPECT_EQ(*ReceptionUnread(store_), 3);
  ASSERT_THAT(MarkReceptionRead(store_, "a"), IsOk());
  EXPECT_EQ(*ReceptionUnread(store_), 0);
}

TEST_F(StoreTest, AddingUnreadMakesAMissingRow) {
  ASSERT_THAT(AddReceptionUnread(store_, "new", 0), IsOk());
  EXPECT_TRUE(GetReception(store_, "new").error().is(localfs::kErrNoRows));
  ASSERT_THAT(AddReceptionUnread(store_, "", 3), IsOk());

  ASSERT_THAT(AddReceptionUnread(store_, "new", 2), IsOk());
  auto v = GetReception(store_, "new");
  ASSERT_THAT(v, IsOk());
  EXPECT_EQ(v->Name, "new");
  EXPECT_EQ(v->Unread, 2);
  EXPECT_TRUE(v->HasChat);
  EXPECT_FALSE(v->LastActive.empty());
  ASSERT_THAT(AddReceptionUnread(store_, "new", 1), IsOk());
  EXPECT_EQ(GetReception(store_, "new")->Unread, 3);
  auto list = ListReceptionPage(store_, "", 0, 0);
  ASSERT_THAT(list, IsOk());
  EXPECT_EQ(uuids(*list), std::vector<std::string>{"new"});
}

TEST_F(StoreTest, UnreadFromManyThreadsIsCountedOnce) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) EXPECT_THAT(AddReceptionUnread(store_, "x", 1), IsOk());
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(GetReception(store_, "x")->Unread, 100);
}

TEST_F(StoreTest, HandlerByGroup) {
  ReceptionVisitor a = visitor("a");
  a.GroupKey = "u:1";
  a.HandlerID = 5;
  ReceptionVisitor b = visitor("b");
  b.GroupKey = "u:1";
  b.HandlerID = 5;
  ASSERT_THAT(UpsertReception(store_, a), IsOk());
  ASSERT_THAT(UpsertReception(store_, b), IsOk());
  ASSERT_THAT(UpsertReception(store_, visitor("c")), IsOk());
  ASSERT_THAT(SetReceptionTaken(store_, "a", true), IsOk());

  ASSERT_THAT(SetReceptionHandlerByGroup(store_, " u:1 ", 8, " sub ", " Ann "), IsOk());
  auto got = GetReception(store_, "b");
  EXPECT_EQ(got->HandlerID, 8u);
  EXPECT_EQ(got->HandlerBridgeSub, "sub");
  EXPECT_EQ(got->HandlerDisplay, "Ann");
  EXPECT_TRUE(GetReception(store_, "a")->Taken);  // still handled

  ASSERT_THAT(SetReceptionHandlerByGroup(store_, "u:1", 0, "", ""), IsOk());
  EXPECT_FALSE(GetReception(store_, "a")->Taken);
  EXPECT_EQ(GetReception(store_, "a")->HandlerID, 0u);

  // No row has the key: a "v:" key falls back to the visitor itself.
  ASSERT_THAT(SetReceptionHandlerByGroup(store_, "v:c", 3, "", "Bo"), IsOk());
  got = GetReception(store_, "c");
  EXPECT_EQ(got->HandlerID, 3u);
  EXPECT_EQ(got->GroupKey, "v:c");
  // Other keys that match nothing change nothing.
  ASSERT_THAT(SetReceptionHandlerByGroup(store_, "u:none", 3, "", ""), IsOk());
  ASSERT_THAT(SetReceptionHandlerByGroup(store_, "   ", 3, "", ""), IsOk());
  EXPECT_EQ(GetReception(store_, "b")->HandlerID, 0u);

  ASSERT_THAT(SetReceptionHandler(store_, "b", 4, " s ", " D "), IsOk());
  got = GetReception(store_, "b");
  EXPECT_EQ(got->HandlerBridgeSub, "s");
  EXPECT_EQ(got->HandlerDisplay, "D");
  ASSERT_THAT(SetReceptionHandler(store_, "nobody", 4, "", ""), IsOk());
}

std::vector<std::string> contents(const localfs::Store& s, const std::string& uuid) {
  std::vector<std::string> out;
  auto msgs = ListReceptionMessages(s, uuid);
  for (const auto& m : *msgs) out.push_back(m.Content + "@" + m.Role);
  return out;
}

TEST_F(StoreTest, TheServerCopyOfAReplyReplacesItsEcho) {
  ASSERT_THAT(UpsertReception(store_, visitor("a")), IsOk());
  ASSERT_THAT(AddReceptionMessage(store_, "a", "", "staff", "text", "hello", "2026-01-01T00:00:01Z"), IsOk());
  auto msgs = *ListReceptionMessages(store_, "a");
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].Content, "hello");

  // A visitor's message of the same text, and a remote id with ":" that is
  // neither an echo nor a server id, remove nothing.
  ASSERT_THAT(AddReceptionMessage(store_, "a", "srv-v", "visitor", "text", "hello", "2026-01-01T00:00:02Z"), IsOk());
  ASSERT_THAT(AddReceptionMessage(store_, "a", "x:y", "staff", "text", "hello", "2026-01-01T00:00:03Z"), IsOk());
  EXPECT_THAT(contents(store_, "a"), ElementsAre("hello@staff", "hello@visitor", "hello@staff"));

  ASSERT_THAT(AddReceptionMessage(store_, "a", "srv-1", "staff", "text", "hello", "2026-01-01T00:00:04Z"), IsOk());
  // The newest echo-like row ("x:y") went; the local echo stays for the next copy.
  ASSERT_THAT(AddReceptionMessage(store_, "a", "srv-2", "staff", "text", "hello", "2026-01-01T00:00:05Z"), IsOk());
  msgs = *ListReceptionMessages(store_, "a");
  std::vector<std::string> ids;
  for (const auto& m : msgs) ids.push_back(m.At);
  EXPECT_THAT(ids, ElementsAre("2026-01-01T00:00:02Z", "2026-01-01T00:00:04Z", "2026-01-01T00:00:05Z"));

  // The same server id again updates in place.
  ASSERT_THAT(AddReceptionMessage(store_, "a", "srv-1", "staff", "image", "hello", "2026-01-01T00:00:09Z"), IsOk());
  msgs = *ListReceptionMessages(store_, "a");
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs.back().Kind, "image");
  EXPECT_EQ(msgs.back().At, "2026-01-01T00:00:09Z");
}

TEST_F(StoreTest, TwoEqualRepliesLeaveTwoEchoesEachReplacedOnce) {
  ASSERT_THAT(AddReceptionMessage(store_, "a", "", "staff", "text", "ok", "t1"), IsOk());
  ASSERT_THAT(AddReceptionMessage(store_, "a", "", "staff", "text", "ok", "t2"), IsOk());
  EXPECT_EQ(ListReceptionMessages(store_, "a")->size(), 2u);
  ASSERT_THAT(AddReceptionMessage(store_, "a", "s1", "staff", "text", "ok", "t3"), IsOk());
  EXPECT_EQ(ListReceptionMessages(store_, "a")->size(), 2u);
  ASSERT_THAT(AddReceptionMessage(store_, "a", "s2", "staff", "text", "ok", "t4"), IsOk());
  auto msgs = *ListReceptionMessages(store_, "a");
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].At, "t3");
  EXPECT_EQ(msgs[1].At, "t4");
}

TEST_F(StoreTest, AMessageSetsHasChatOfItsVisitor) {
  ASSERT_THAT(UpsertReception(store_, visitor("a")), IsOk());
  ASSERT_THAT(AddReceptionMessage(store_, "a", "m", "visitor", "text", "hi", ""), IsOk());
  EXPECT_TRUE(GetReception(store_, "a")->HasChat);
  EXPECT_FALSE(ListReceptionMessages(store_, "a")->at(0).At.empty());
}

TEST_F(StoreTest, VisitorByNumericID) {
  ReceptionVisitor a = visitor("a");
  a.Vid = 42;
  ASSERT_THAT(UpsertReception(store_, a), IsOk());
  EXPECT_EQ(ReceptionUUIDByVID(store_, 42), "a");
  EXPECT_EQ(ReceptionUUIDByVID(store_, 43), "");
  EXPECT_EQ(ReceptionUUIDByVID(store_, 0), "");
  a.UUID = "big";
  a.Vid = 18446744073709551615u;
  ASSERT_THAT(UpsertReception(store_, a), IsOk());
  EXPECT_EQ(ReceptionUUIDByVID(store_, 18446744073709551615u), "big");
  EXPECT_EQ(GetReception(store_, "big")->Vid, 18446744073709551615u);
}

TEST(Fingerprint, IsTheSHA256OfTheMaterial) {
  ReceptionVisitor v;
  v.Name = "not part of it";
  v.Unread = 9;
  auto m = ReceptionIntentFingerprint({}, v);
  EXPECT_EQ(m.MessageID, 0);
  EXPECT_EQ(m.Fingerprint, "d3a40db214f737fff7abc085020c5430ffededb153bcb0656f3c06b1dec065a8");

  v.Online = true;
  v.LastActive = "2026-01-01";
  v.IP = "1.2.3.4";
  v.UA = "UA";
  v.Note = "vip";
  std::vector<ReceptionMessage> msgs = {{7, "visitor", "text", "hi", "t1"}, {9, "staff", "text", "hello", "t0"}};
  m = ReceptionIntentFingerprint(msgs, v);
  EXPECT_EQ(m.MessageID, 9);
  EXPECT_EQ(m.Fingerprint, "9771a98a82b69849181da6c3b3626801f599fa485ad6330ab18d0a034f831fd6");
  v.Name = "renamed";
  msgs[0].At = "other time";
  EXPECT_EQ(ReceptionIntentFingerprint(msgs, v).Fingerprint, m.Fingerprint);
  v.Note = "changed";
  EXPECT_NE(ReceptionIntentFingerprint(msgs, v).Fingerprint, m.Fingerprint);
}

TEST_F(StoreTest, IntentStaleness) {
  EXPECT_FALSE(ReceptionIntentStale(store_, "unknown")->Stale);
  ASSERT_THAT(UpsertReception(store_, visitor("a")), IsOk());
  ASSERT_THAT(AddReceptionMessage(store_, "a", "m1", "visitor", "text", "hi", "t1"), IsOk());
  auto s = ReceptionIntentStale(store_, "a");
  ASSERT_THAT(s, IsOk());
  EXPECT_TRUE(s->Stale);  // no intent yet
  const int64_t top = s->Mark.MessageID;
  EXPECT_GT(top, 0);

  // Rows from before fingerprints: an intent covering the newest message is fresh.
  ASSERT_THAT(SetReceptionIntent(store_, "a", "咨询", top, ""), IsOk());
  EXPECT_FALSE(ReceptionIntentStale(store_, "a")->Stale);
  ASSERT_THAT(SetReceptionIntent(store_, "a", "", top, ""), IsOk());
  EXPECT_TRUE(ReceptionIntentStale(store_, "a")->Stale);
  ASSERT_THAT(SetReceptionIntent(store_, "a", "咨询", top - 1, ""), IsOk());
  EXPECT_TRUE(ReceptionIntentStale(store_, "a")->Stale);

  ASSERT_THAT(SetReceptionIntent(store_, "a", "咨询", top, s->Mark.Fingerprint), IsOk());
  EXPECT_FALSE(ReceptionIntentStale(store_, "a")->Stale);
  ASSERT_THAT(SetReceptionNote(store_, "a", "note"), IsOk());
  EXPECT_TRUE(ReceptionIntentStale(store_, "a")->Stale);
}

TEST_F(StoreTest, SearchMatchesPlainSubstrings) {
  ReceptionVisitor a = visitor("a");
  a.Name = "100% real_name";
  ReceptionVisitor b = visitor("b");
  b.Name = "1000 realXname";
  ReceptionVisitor c = visitor("c");
  c.Name = "other";
  c.IP = "10.0.0.1";
  ASSERT_THAT(UpsertReception(store_, a), IsOk());
  ASSERT_THAT(UpsertReception(store_, b), IsOk());
  ASSERT_THAT(UpsertReception(store_, c), IsOk());
  ASSERT_THAT(SetReceptionInvalid(store_, "c", true), IsOk());
  ASSERT_THAT(SetReceptionNote(store_, "b", "back\\slash"), IsOk());
  ASSERT_THAT(AddReceptionMessage(store_, "ghost", "m", "visitor", "text", "Hello WORLD", "t"), IsOk());

  struct Case {
    const char* q;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"0%", {"a"}},
      {"l_n", {"a"}},
      {"\\s", {"b"}},
      {"10.0", {"c"}},
      {"world", {"ghost"}},
      {"  ", {}},
      {"NAME-", {}},
  };
  for (const auto& k : cases) {
    auto got = SearchReception(store_, k.q);
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(*got, k.want) << k.q;
  }
  auto all = SearchReception(store_, "name");
  EXPECT_THAT(*all, UnorderedElementsAre("a", "b"));

  std::string longName(80, 'x');
  ReceptionVisitor d = visitor("d");
  d.Name = longName + "tail";
  ASSERT_THAT(UpsertReception(store_, d), IsOk());
  // A query of 100 characters is cut to its first 80.
  EXPECT_EQ(*SearchReception(store_, longName + std::string(20, 'y')), std::vector<std::string>{"d"});
}

TEST(LikeContains, EscapesTheWildcards) {
  EXPECT_EQ(likeContains("a%b_c\\d"), "%a\\%b\\_c\\\\d%");
  EXPECT_EQ(likeContains(""), "%%");
}

}  // namespace
}  // namespace tevako::reception
