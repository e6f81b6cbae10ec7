#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "localfs/internal/pool.h"
#include "rows_fixture.h"

namespace tevako::localfs {
namespace {

using ::testing::HasSubstr;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

using LocalfsChatTest = RowsTest;

std::vector<int64_t> ids(const std::vector<ChatRow>& rows) {
  std::vector<int64_t> out;
  for (const auto& r : rows) out.push_back(r.ID);
  return out;
}

TEST_F(LocalfsChatTest, HistoryAppendsListsAndUpdates) {
  EXPECT_EQ(store_.LastChatID(), 0);
  ASSERT_THAT(store_.AppendChat("user", "2025-03-01 09:00", R"({"text":"你好"})"), IsOk());
  ASSERT_THAT(store_.AppendChat("agent", "2025-03-01 09:01", ""), IsOk());
  // Empty texts stay empty texts, not NULL, which the columns refuse.
  ASSERT_THAT(store_.AppendChat(std::string_view(), std::string_view(), std::string_view()), IsOk());

  auto all = store_.ListChat();
  ASSERT_THAT(all, IsOk());
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0], (ChatRow{(*all)[0].ID, "user", "2025-03-01 09:00", R"({"text":"你好"})"}));
  EXPECT_EQ((*all)[2], (ChatRow{(*all)[2].ID, "", "", ""}));
  EXPECT_LT((*all)[0].ID, (*all)[1].ID);
  EXPECT_LT((*all)[1].ID, (*all)[2].ID);
  EXPECT_EQ(store_.LastChatID(), (*all)[2].ID);

  const std::vector<int64_t> every = ids(*all);
  struct Case {
    int64_t n;
    std::vector<int64_t> want;
  } cases[] = {{0, {}}, {-1, {}}, {2, {every[1], every[2]}}, {10, every}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    auto recent = store_.RecentChat(c.n);
    ASSERT_THAT(recent, IsOk());
    EXPECT_EQ(ids(*recent), c.want);
  }

  ASSERT_THAT(store_.UpdateChat(every[1], R"({"text":"补上的回复"})"), IsOk());
  ASSERT_THAT(store_.UpdateChat(every[2] + 100, "nobody"), IsOk());
  EXPECT_EQ(rows("SELECT id, body FROM chat_messages WHERE role = 'agent'"),
            std::to_string(every[1]) + R"(|{"text":"补上的回复"})");
  EXPECT_EQ(one("SELECT count(*) FROM chat_messages WHERE body = 'nobody'"), "0");
}

TEST_F(LocalfsChatTest, FailuresSayWhatAndWhere) {
  // LastChatID answers 0 for every failure, and RecentChat with nothing to
  // read does not even open the database.
  EXPECT_EQ(unopenable().LastChatID(), 0);
  EXPECT_THAT(unopenable().RecentChat(0), IsOk());
  exec("DROP TABLE chat_messages");
  EXPECT_EQ(store_.LastChatID(), 0);
  EXPECT_THAT(store_.AppendChat("user", "2025-03-01 09:00", "{}"),
              HasMessage(inSiteDB("appending chat row", "no such table: chat_messages")));
  EXPECT_THAT(store_.ListChat(), HasMessage(HasSubstr("listing chat in " + site() + "/site.db")));
  EXPECT_THAT(unopenable().AppendChat("user", "", ""), HasMessage(HasSubstr("appending chat row in ")));
}

TEST_F(LocalfsChatTest, SessionStateIsOneWholeRow) {
  auto fresh = store_.LoadSessionState();
  ASSERT_THAT(fresh, IsOk());
  EXPECT_EQ(*fresh, SessionState{});

  SessionState s{"摘要", "问", "答", "planner", "要哪个？", true, "cp-1", "int-1", R"({"e":1})",
                 "[1]", "plan", "work", R"({"c":1})", 42, "s-1", "w-1", "w-0", true};
  ASSERT_THAT(store_.SaveSessionState(s), IsOk());
  auto back = store_.LoadSessionState();
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(*back, s);
  EXPECT_EQ(one("SELECT count(*) FROM session_state"), "1");

  // A save is a whole overwrite: what the new state leaves empty is emptied.
  SessionState second;
  second.LastUser = "再问";
  ASSERT_THAT(store_.SaveSessionState(second), IsOk());
  back = store_.LoadSessionState();
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(*back, second);

  // Flags written as any non-zero value by another writer read as set.
  exec("UPDATE session_state SET guide_on = 2, resume_inject = -1");
  back = store_.LoadSessionState();
  ASSERT_THAT(back, IsOk());
  EXPECT_TRUE(back->GuideOn);
  EXPECT_TRUE(back->ResumeInject);

  exec("ALTER TABLE session_state RENAME TO gone");
  EXPECT_THAT(store_.LoadSessionState(), HasMessage(HasSubstr("loading dialogue state in ")));
}

TEST_F(LocalfsChatTest, CheckpointIsReplacedWhole) {
  const std::string bytes("\x00\x01\xff", 3);
  ASSERT_THAT(store_.SaveCheckpoint("a", bytes), IsOk());
  EXPECT_EQ(store_.LoadCheckpoint("a").valueOr("?"), bytes);
  ASSERT_THAT(store_.SaveCheckpoint("b", "B"), IsOk());
  EXPECT_EQ(store_.LoadCheckpoint("a").valueOr("?"), "");
  EXPECT_EQ(store_.LoadCheckpoint("b").valueOr("?"), "B");
  EXPECT_EQ(one("SELECT count(*) FROM session_checkpoint"), "1");

  // An empty body is stored as such (the column takes no NULL).
  ASSERT_THAT(store_.SaveCheckpoint("c", ""), IsOk());
  EXPECT_EQ(one("SELECT typeof(body) FROM session_checkpoint"), "blob");

  ASSERT_THAT(store_.ClearCheckpoint(), IsOk());
  EXPECT_EQ(one("SELECT count(*) FROM session_checkpoint"), "0");
}

TEST_F(LocalfsChatTest, AFailedCheckpointSaveKeepsTheOldOne) {
  ASSERT_THAT(store_.SaveCheckpoint("a", "A"), IsOk());
  exec("CREATE TRIGGER refuse BEFORE INSERT ON session_checkpoint WHEN NEW.id = 'bad' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_THAT(store_.SaveCheckpoint("bad", "X"),
              HasMessage(inSiteDB("saving checkpoint", "refused")));
  EXPECT_EQ(store_.LoadCheckpoint("a").valueOr("?"), "A");
}

TEST_F(LocalfsChatTest, AReaderNeverFindsNoCheckpoint) {
  ASSERT_THAT(store_.SaveCheckpoint("cp-0", "0"), IsOk());
  std::atomic<bool> done{false};
  std::thread saver([&] {
    for (int i = 1; i <= 200; ++i) {
      EXPECT_THAT(store_.SaveCheckpoint("cp-" + std::to_string(i), std::to_string(i)), IsOk());
    }
    done = true;
  });
  auto db = side();
  int reads = 0;
  while (!done || reads == 0) {
    auto st = db.prepare("SELECT count(*) FROM session_checkpoint");
    ASSERT_THAT(st, IsOk());
    auto row = st->step();
    ASSERT_THAT(row, IsOk());
    ASSERT_EQ(st->int64(0), 1) << "after " << reads << " reads";
    ++reads;
  }
  saver.join();
  EXPECT_EQ(store_.LoadCheckpoint("cp-200").valueOr("?"), "200");
}

// While one thread steps through a listing, the pooled connection is inside
// a read transaction; other connections of the site commit meanwhile (a
// checkpoint here, versions and bindings in the program). A row written by
// a third thread then waits for the listing to end: started on the shared
// connection in the middle of it, SQLite would refuse it at once with
// "database is locked", and the chat row would be lost.
TEST_F(LocalfsChatTest, ARowWrittenDuringAnotherThreadsListingWaitsAndLands) {
  for (int i = 0; i < 3; ++i) ASSERT_THAT(store_.AppendChat("user", "t", "b"), IsOk());
  std::promise<void> listing, finish;
  std::thread reader([&] {
    auto db = internal::rowConn(store_);
    EXPECT_THAT(db, IsOk());
    if (db.ok()) {
      auto st = (*db)->prepare("SELECT id FROM chat_messages");
      EXPECT_THAT(st, IsOk());
      if (st.ok()) EXPECT_THAT(st->step(), IsOk());
      listing.set_value();
      finish.get_future().wait();
    } else {
      listing.set_value();
    }
  });
  listing.get_future().wait();
  ASSERT_THAT(store_.SaveCheckpoint("c", "x"), IsOk());
  auto append = std::async(std::launch::async, [&] { return store_.AppendChat("agent", "t", "b"); });
  // Time for the write to run into the open listing, were it not to wait.
  (void)append.wait_for(std::chrono::milliseconds(200));
  finish.set_value();
  reader.join();
  EXPECT_THAT(append.get(), IsOk());
  EXPECT_EQ(store_.LastChatID(), 4);
}

}  // namespace
}  // namespace tevako::localfs
