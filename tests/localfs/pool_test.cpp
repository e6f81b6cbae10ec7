#include <filesystem>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "core/files.h"
#include "localfs/errors.h"
#include "localfs/internal/pool.h"
#include "site_fixture.h"

namespace tevako::localfs {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// Records the folders the reception close hook is called with.
class HookRecorder {
 public:
  HookRecorder() {
    setCloseReceptionDB([this](const std::string& folder) {
      // Looking into the pool here would deadlock if Close still held its
      // mutex; the entry must already be gone.
      EXPECT_EQ(internal::holdsForTesting(folder), -1);
      std::lock_guard<std::mutex> lock(mu_);
      // The reception database goes first, while the site's connection is
      // still open.
      if (auto conn = watched_.lock()) {
        EXPECT_TRUE(conn->isOpen());
      }
      calls_.push_back(folder);
    });
  }
  void watch(std::weak_ptr<core::sqlite::Db> conn) {
    std::lock_guard<std::mutex> lock(mu_);
    watched_ = std::move(conn);
  }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> calls_;  // guarded by mu_
  std::weak_ptr<core::sqlite::Db> watched_;  // guarded by mu_
};

using LocalfsPoolTest = SiteTest;

TEST_F(LocalfsPoolTest, OpeningANewFolderLaysItOut) {
  Store s = open();
  for (const char* top : {"网页", "物料", "文档", "草稿", "待办任务", "site.db"}) {
    SCOPED_TRACE(top);
    EXPECT_TRUE(has(top));
  }
  EXPECT_EQ(fs::status(tmp_ / "site/网页").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(internal::holdsForTesting(site()), 1);
  EXPECT_THAT(s.Close(), IsOk());
  EXPECT_EQ(internal::holdsForTesting(site()), -1);
  EXPECT_THAT(Store{}.Close(), IsOk());  // the empty Store of a failed open

  // A blank folder is refused before anything is laid out in the working folder.
  for (const char* blank : {"", " "}) {
    SCOPED_TRACE(blank);
    EXPECT_THAT(OpenDir(blank), HasMessage("站点目录为空，无法打开站点"));
    EXPECT_FALSE(fs::exists(fs::current_path() / blank / "网页"));
  }
}

TEST_F(LocalfsPoolTest, HoldsAreCountedAndTheLastCloseClosesAll) {
  HookRecorder hook;
  Store a = open();
  Store b = open();
  ASSERT_TRUE(a.DB);
  std::weak_ptr<core::sqlite::Db> conn = internal::connForTesting(site());
  hook.watch(conn);

  ASSERT_THAT(a.Close(), IsOk());
  EXPECT_EQ(internal::holdsForTesting(site()), 1);
  EXPECT_FALSE(conn.expired());
  EXPECT_TRUE(hook.calls().empty());
  EXPECT_THAT(b.lookupPage("u"), IsOk());  // still usable

  ASSERT_THAT(b.Close(), IsOk());
  EXPECT_EQ(internal::holdsForTesting(site()), -1);
  EXPECT_TRUE(conn.expired());
  EXPECT_THAT(hook.calls(), ::testing::ElementsAre(site()));
}

TEST_F(LocalfsPoolTest, AHoldIsReleasedAtMostOnce) {
  Store a = open();
  Store b = open();
  Store copyOfA = a;
  ASSERT_EQ(internal::holdsForTesting(site()), 2);
  // Closing twice, closing a copy after the original, and closing a Store
  // that never held anything give nothing more back: b keeps its hold.
  EXPECT_THAT(a.Close(), IsOk());
  EXPECT_THAT(a.Close(), IsOk());
  EXPECT_THAT(copyOfA.Close(), IsOk());
  EXPECT_THAT(bare().Close(), IsOk());
  EXPECT_EQ(internal::holdsForTesting(site()), 1);
  EXPECT_THAT(b.lookupPage("u"), IsOk());

  // The copy of a Store closes the hold they share, once.
  Store copyOfB = b;
  EXPECT_THAT(copyOfB.Close(), IsOk());
  EXPECT_EQ(internal::holdsForTesting(site()), -1);
  Store c = open();
  EXPECT_THAT(b.Close(), IsOk());  // b's hold went with its copy; c's stays
  EXPECT_EQ(internal::holdsForTesting(site()), 1);
  EXPECT_THAT(c.Close(), IsOk());
  EXPECT_EQ(internal::holdsForTesting(site()), -1);
}

TEST_F(LocalfsPoolTest, AnEntryWithoutHoldGoesWithTheNextClose) {
  HookRecorder hook;
  // A row operation on a Store that was never opened makes an entry with no hold.
  ASSERT_THAT(bare().lookupPage("u"), IsOk());
  EXPECT_EQ(internal::holdsForTesting(site()), 0);
  Store s = bare();
  ASSERT_THAT(s.Close(), IsOk());
  EXPECT_EQ(internal::holdsForTesting(site()), -1);
  EXPECT_EQ(hook.calls().size(), 1u);
}

TEST_F(LocalfsPoolTest, AFailedOpenReportsItsOwnError) {
  tmp_.write("plainfile", "x");
  Store s;
  s.Root = (tmp_ / "plainfile/site").string();
  // The row operation gets the reason the database could not be opened, not
  // a closed handle's "database is closed" or API-misuse text.
  auto r = s.lookupPage("u");
  EXPECT_THAT(r, HasMessage(HasSubstr("plainfile")));
  EXPECT_EQ(internal::holdsForTesting(s.Root), -1);

  fs::create_directories(tmp_ / "site/site.db");  // a folder where the file belongs
  auto opened = OpenDir(site());
  EXPECT_THAT(opened, HasMessage(Not(HasSubstr("closed"))));
  EXPECT_EQ(internal::holdsForTesting(site()), -1);
}

TEST_F(LocalfsPoolTest, FolderNamesWithUriCharactersOpenTheirOwnFile) {
  const std::string odd = (tmp_ / "a?mode=ro#x%20y").string();
  auto s = OpenDir(odd);
  ASSERT_THAT(s, IsOk());
  EXPECT_TRUE(fs::is_regular_file(odd + "/site.db"));
  EXPECT_FALSE(fs::exists(tmp_ / "a"));
  EXPECT_THAT(s->SetLock("网页", true), IsOk());
  EXPECT_THAT(s->GuardWrite("网页/a.html"), tevako::testing::ErrorIs(kErrLocked));
  EXPECT_THAT(s->Close(), IsOk());
}

TEST_F(LocalfsPoolTest, EveryConnectionWaitsAndUsesWal) {
  Store s = open();
  auto pragma = [&](const char* sql) {
    auto st = internal::loadDB(site())->prepare(sql);
    EXPECT_THAT(st, IsOk());
    EXPECT_THAT(st->step(), IsOk());
    return st->text(0);
  };
  EXPECT_EQ(pragma("PRAGMA busy_timeout"), "8000");
  EXPECT_EQ(pragma("PRAGMA journal_mode"), "wal");
  EXPECT_THAT(s.Close(), IsOk());
}

TEST_F(LocalfsPoolTest, TwoThreadsOpeningANewFolderShareOneConnection) {
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    const std::string folder = (tmp_ / ("race" + std::to_string(round))).string();
    std::latch start(2);
    core::Result<Store> got[2] = {core::Error("not run"), core::Error("not run")};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        got[i] = OpenDir(folder);
      });
    }
    for (auto& t : threads) t.join();
    ASSERT_THAT(got[0], IsOk());
    ASSERT_THAT(got[1], IsOk());
    EXPECT_EQ(internal::holdsForTesting(folder), 2);
    auto st = internal::loadDB(folder)->prepare("SELECT count(*) FROM phrase_lexicon");
    ASSERT_THAT(st, IsOk());
    ASSERT_THAT(st->step(), IsOk());
    EXPECT_EQ(st->int64(0), 58);
    EXPECT_THAT(got[0]->Close(), IsOk());
    EXPECT_THAT(got[1]->Close(), IsOk());
  }
}

TEST(LocalfsSiteKey, HostAndPortNameTheFolder) {
  struct Row {
    const char* in;
    const char* want;
  } rows[] = {
      {"https://example.com:8443/admin", "example.com_8443"},
      {" http://example.com:8443 ", "example.com_8443"},
      {"https://user:pw@shop.example.com/x?y#z", "shop.example.com"},
      {"http://[::1]:8080/", "[__1]_8080"},
      {"", "local"},
      {"not a url", "local"},
      {"example.com", "local"},
      {"http://example.com:port/", "local"},
      {"http://../", "local"},
      {"http://a b/", "local"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(siteKey(row.in), row.want);
  }
}

TEST_F(LocalfsPoolTest, OriginsOfOneHostShareAFolder) {
  const char* old = std::getenv("TEVAKO_DIR");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("TEVAKO_DIR", ((tmp_ / "run").string() + "/ ").c_str(), 1);
  auto a = openOrigin("http://example.com:8443/", false);
  auto b = openOrigin("https://example.com:8443/site", true);
  if (saved) {
    setenv("TEVAKO_DIR", saved->c_str(), 1);
  } else {
    unsetenv("TEVAKO_DIR");
  }
  ASSERT_THAT(a, IsOk());
  ASSERT_THAT(b, IsOk());
  EXPECT_EQ(a->Root, (tmp_ / "run/sites/example.com_8443").string());
  EXPECT_EQ(a->Root, b->Root);
  EXPECT_EQ(internal::holdsForTesting(a->Root), 2);
  EXPECT_TRUE(tmp_.exists("run/sites/example.com_8443/site.db"));
  EXPECT_THAT(a->Close(), IsOk());
  EXPECT_THAT(b->Close(), IsOk());
}

}  // namespace
}  // namespace tevako::localfs
