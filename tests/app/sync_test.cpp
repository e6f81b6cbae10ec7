// The pull sync against a fake CMS over loopback TLS on a real site store:
// the exact progress reports, failures and retries, cancelling, a site
// change under a running pull, and the site move's start and poll.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/sync.h"
#include "fake_cms.h"
#include "fake_shell.h"
#include "localfs/site_records.h"
#include "quib/client.h"
#include "support/gate.h"
#include "support/matchers.h"
#include "support/run_dir.h"
#include "support/test_ca.h"

namespace tevako::app {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using tevako::testing::FakeServer;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;
using Json = nlohmann::json;

// One expected step and report, written out as the page receives them.
Json S(const std::string& name, const std::string& status, const std::string& detail = "") {
  // Each inner list is a pair that starts with a string, so nlohmann::json builds an object here
  // and not an array of arrays.
  return {{"name", name}, {"status", status}, {"detail", detail}};
}
// How a report ends. Cancelled sets both "done" and "cancelled", Failed sets "failed" and leaves
// "done" false, and No leaves all three false.
enum class End { No, Done, Failed, Cancelled };
Json R(const std::string& title, std::vector<Json> steps, End end, int cur, int total, const std::string& label) {
  return {{"title", title},
          {"steps", steps},
          {"done", end == End::Done || end == End::Cancelled},
          {"failed", end == End::Failed},
          {"cancelled", end == End::Cancelled},
          {"current", cur},
          {"total", total},
          {"label", label}};
}

// Runs an App against a fake CMS and a recording shell. Tests start a pull with GetState or
// kickPageSync, wait for its last report with waitEnds, and call waitIdle before relying on the
// pull's job being over.
class SyncTest : public tevako::testing::RunDirTest {
 protected:
  void SetUp() override {
    Seams seams;
    // The start-up's update check must not hold a worker thread for its
    // pause: waitIdle needs both; it asks nobody real either.
    seams.updateCheckPause = {};
    seams.managementClient = [](std::string_view) { return quib::New("http://127.0.0.1:9"); };
    app_ = std::make_unique<App>(std::move(seams));
    app_->startup(shell_);
    // Installs the login without starting a pull, so a test can still fill the fake CMS before it
    // kicks the first one.
    signIn(cms_.origin(), "tok-a", {});
  }
  void TearDown() override {
    // The gate opens first: a request still held there would keep its pull on a worker thread, and
    // waitIdle would then never return.
    gate_->open();
    waitIdle();
    app_.reset();
  }

  void signIn(const std::string& origin, const std::string& token, std::vector<session::Account> accounts) {
    // Starts from the current snapshot so that fields other than the login keep their values. The
    // user name is "ann" for whichever site is signed in.
    session::State st = app_->snapshot();
    st.Origin = origin;
    st.Token = token;
    st.Username = "ann";
    st.Accounts = std::move(accounts);
    app_->installState(st);
  }
  localfs::Store store(const std::string& origin) {
    auto s = localfs::openOrigin(origin, true);
    EXPECT_THAT(s, IsOk());
    // A failed open is recorded by the expectation above and yields an empty Store, so the error
    // is not dereferenced. The caller closes the store it gets.
    return s.ok() ? *s : localfs::Store{};
  }
  std::filesystem::path folder(const std::string& origin) {
    localfs::Store s = store(origin);
    // The root is copied out before the store is closed; callers need just the path.
    std::string root = s.Root;
    (void)s.Close();
    return root;
  }
  std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The "sync" reports sent so far, parsed.
  std::vector<Json> reports() {
    std::vector<Json> out;
    for (const auto& e : shell_->events()) {
      if (e.name == "sync") out.push_back(Json::parse(e.payload));
    }
    return out;
  }
  static bool ends(const Json& r) {
    // A pull runs pages, materials and documents in that order, so "done" on the first two groups
    // is not the end. In a full pull of 14 reports the 6th is already done, yet only the 14th
    // counts here.
    return r["failed"] == true || r["cancelled"] == true || (r["title"] == "文档同步" && r["done"] == true);
  }
  static size_t endsIn(const std::vector<testing::FakeShell::Event>& events) {
    size_t seen = 0;
    // The name is tested first, so payloads of other events are not parsed. The list comes in as a
    // parameter because waitEnds calls this on the events that waitFor hands to its condition.
    for (const auto& e : events) seen += e.name == "sync" && ends(Json::parse(e.payload));
    return seen;
  }
  // Waits until `n` pulls have ended (a failed, cancelled or last report).
  bool waitEnds(size_t n) {
    // `n` counts from the start of the test, not from the last wait: a second pull is awaited with
    // 2, a third with 3.
    return shell_->waitFor([&](const std::vector<testing::FakeShell::Event>& events) { return endsIn(events) >= n; });
  }
  // Returns once no pull runs: both worker threads are held at once.
  void waitIdle() {
    // Neither job can leave the latch until the other has started, so both threads must be free of
    // a pull at the same moment. The latch is shared because the first job may still be leaving it
    // when this function returns.
    auto both = std::make_shared<std::latch>(2);
    app_->background().Go([both] { both->arrive_and_wait(); });
    (void)app_->background().Do([both] { both->arrive_and_wait(); });
  }
  size_t count(const std::string& call) {
    size_t n = 0;
    // Compares the whole "METHOD path" text, so "GET /api/materials" does not count "GET
    // /api/materials/m-1/file".
    for (const auto& c : cms_.calls()) n += c == call;
    return n;
  }
  // Holds the next `call` until the gate opens; `reached` is set when it
  // arrived.
  void holdAt(const std::string& call) {
    cms_.beforeCall([this, call, gate = gate_](const std::string& c) {
      // The name is compared first, so other calls do not use up the single hold. `held_` is not
      // reset: one hold per test, which also keeps `reached_`, a latch of one, from being counted
      // down twice.
      if (c != call || held_.exchange(true)) return;
      reached_.count_down();
      gate->wait();
    });
  }

  // Members are built in this order and destroyed in reverse. The CA file is therefore in the
  // environment before the fake CMS and the App exist, and the App goes before the shell, gate and
  // CMS it uses.
  tevako::testing::ScopedEnv certs_{"SSL_CERT_FILE", tevako::testing::testCa().caCertPath.c_str()};
  testing::FakeCms cms_{FakeServer::Scheme::kHttps};
  std::shared_ptr<tevako::testing::Gate> gate_ = std::make_shared<tevako::testing::Gate>();
  std::atomic<bool> held_{false};
  std::latch reached_{1};
  std::shared_ptr<testing::FakeShell> shell_ = std::make_shared<testing::FakeShell>();
  std::unique_ptr<App> app_;
};

TEST_F(SyncTest, PullsPagesMaterialsAndDocumentsReportingEachStep) {
  cms_.addPage("p-1", "首页", "/", "<p>home</p>");
  cms_.addPage("p-2", "关于", "/about", "<p>about</p>");
  cms_.addMaterial("m-1", "image", "logo.png", "PNG");
  // A section has no file to fetch: it counts towards the total of 2, but the test expects no
  // download request for it.
  cms_.addMaterial("m-2", "section", "hero", "{}");
  cms_.addDoc("d-1", "手册.md", "# 手册");
  {
    localfs::Store s = store(cms_.origin());
    // This page is stored under a page id that the server does not list, so the pull removes it.
    // The file below is written past the store, without an id, and must survive the same
    // alignment.
    ASSERT_THAT(s.WritePage("p-gone", "旧页", "/old", "<p>old</p>", std::vector<std::string>{}), IsOk());
    std::ofstream(std::filesystem::path(s.Root) / "网页/本地.html") << "<p>mine</p>";
    (void)s.Close();
  }

  // GetState does more than read: for a signed-in site that has not been pulled yet it also starts
  // the pull.
  EXPECT_TRUE(app_->GetState().loggedIn);
  ASSERT_TRUE(waitEnds(1));
  const std::string P = "页面同步", M = "物料同步", D = "文档同步";
  const std::string rp = "读取服务端页面", dp = "下载页面正文", ap = "对齐本地网页";
  const std::string rm = "读取服务端物料", dm = "下载物料", am = "对齐本地物料";
  const std::string rd = "读取服务端文档", dd = "下载文档", ad = "对齐本地文档";
  // The exact order matters, as the lists are compared whole. Materials stop at current 1 of 2
  // because just logo.png is downloaded, while the closing detail still says "2/2" for both
  // materials. A finished group keeps the label of its last item.
  std::vector<Json> want = {
      R(P, {S(rp, "running"), S(dp, "pending"), S(ap, "pending")}, End::No, 0, 0, ""),
      R(P, {S(rp, "done"), S(dp, "running", "0/2"), S(ap, "pending")}, End::No, 0, 2, ""),
      R(P, {S(rp, "done"), S(dp, "running", "1/2 首页"), S(ap, "pending")}, End::No, 1, 2, "首页"),
      R(P, {S(rp, "done"), S(dp, "running", "2/2 关于"), S(ap, "pending")}, End::No, 2, 2, "关于"),
      R(P, {S(rp, "done"), S(dp, "done"), S(ap, "running")}, End::No, 2, 2, "关于"),
      R(P, {S(rp, "done"), S(dp, "done", "2/2"), S(ap, "done")}, End::Done, 2, 2, "关于"),
      R(M, {S(rm, "running")}, End::No, 0, 0, ""),
      R(M, {S(rm, "done"), S(dm, "running", "1 logo.png")}, End::No, 1, 2, "logo.png"),
      R(M, {S(rm, "done"), S(dm, "done"), S(am, "running")}, End::No, 1, 2, "logo.png"),
      R(M, {S(rm, "done"), S(dm, "done", "2/2"), S(am, "done")}, End::Done, 1, 2, "logo.png"),
      R(D, {S(rd, "running")}, End::No, 0, 0, ""),
      R(D, {S(rd, "done"), S(dd, "running", "0/1")}, End::No, 0, 1, ""),
      R(D, {S(rd, "done"), S(dd, "running", "1/1 手册.md")}, End::No, 1, 1, "手册.md"),
      R(D, {S(rd, "done"), S(dd, "done", "1/1"), S(ad, "done")}, End::Done, 1, 1, "手册.md"),
  };
  EXPECT_EQ(reports(), want);
  // The last report stays readable after the pull, so a page that asks later sees the same content
  // as the final event.
  EXPECT_EQ(Json::parse(toJson(app_->SyncProgress())), want.back());

  const std::filesystem::path root = folder(cms_.origin());
  EXPECT_EQ(read(root / "网页/首页.html"), "<p>home</p>");
  EXPECT_EQ(read(root / "网页/关于.html"), "<p>about</p>");
  EXPECT_FALSE(std::filesystem::exists(root / "网页/旧页.html"));
  EXPECT_EQ(read(root / "网页/本地.html"), "<p>mine</p>");
  EXPECT_EQ(read(root / "物料/图片/logo.png"), "PNG");
  EXPECT_EQ(count("GET /api/materials/m-2/file"), 0u);
  EXPECT_EQ(read(root / "文档/手册.md"), "# 手册");

  // Done for this origin: kicks do nothing until the mark is reset.
  waitIdle();
  // Taken after waitIdle, since the last report can arrive while the worker is still inside the
  // pull. Any later request would then come from the kicks below.
  const size_t calls = cms_.calls().size();
  app_->GetState();
  app_->kickPageSync();
  waitIdle();
  EXPECT_EQ(cms_.calls().size(), calls);

  // Again: only the page changed on the server is fetched, nothing else is
  // downloaded, and the material group has no alignment report of its own.
  cms_.changePage("p-2", "<p>about v2</p>", "2026-02-01T00:00:00Z");
  app_->resetSync();
  app_->kickPageSync();
  ASSERT_TRUE(waitEnds(2));
  // The counts cover both pulls. p-1 stays at 1 because it was not changed, and p-2 rises to 2
  // because its text and time were.
  EXPECT_EQ(count("GET /api/pages/p-1/detail"), 1u);
  EXPECT_EQ(count("GET /api/pages/p-2/detail"), 2u);
  EXPECT_EQ(count("GET /api/materials/m-1/file"), 1u);
  EXPECT_EQ(count("GET /api/knowledge/documents/d-1/download"), 1u);
  EXPECT_EQ(read(root / "网页/关于.html"), "<p>about v2</p>");
  std::vector<Json> all = reports();
  // Skips the first pull's 14 reports, which were compared above.
  std::vector<Json> second(all.begin() + static_cast<long>(want.size()), all.end());
  std::vector<Json> materials;
  for (const Json& r : second) {
    if (r["title"] == M) materials.push_back(r);
  }
  // With nothing to download, current and total stay 0 although the step's detail still reads
  // "2/2".
  EXPECT_EQ(materials, (std::vector<Json>{
                           R(M, {S(rm, "running")}, End::No, 0, 0, ""),
                           R(M, {S(rm, "done"), S(dm, "done", "2/2"), S(am, "done")}, End::Done, 0, 0, ""),
                       }));
}

TEST_F(SyncTest, AnEmptySiteEndsEachGroupAndALockedPageIsLeftAlone) {
  ASSERT_TRUE(app_->GetState().loggedIn);
  ASSERT_TRUE(waitEnds(1));
  std::vector<Json> all = reports();
  // Even with nothing to pull, each group reports its start and its end. The page group takes the
  // first four reports, so index 3 is its closing one.
  ASSERT_EQ(all.size(), 9u);
  EXPECT_EQ(all[3], R("页面同步", {S("读取服务端页面", "done"), S("下载页面正文", "done", "0/0"), S("对齐本地网页", "done")},
                      End::Done, 0, 0, ""));

  cms_.addPage("p-1", "首页", "/", "<p>server</p>");
  {
    localfs::Store s = store(cms_.origin());
    // Same page id as on the server but with different text, so an unlocked page would be a
    // candidate for overwriting. The lock is set by the path below the site's folder.
    ASSERT_THAT(s.WritePage("p-1", "首页", "/", "<p>local</p>", std::vector<std::string>{}), IsOk());
    ASSERT_THAT(s.SetLock("网页/首页.html", true), IsOk());
    (void)s.Close();
  }
  waitIdle();
  app_->resetSync();
  app_->kickPageSync();
  ASSERT_TRUE(waitEnds(2));
  EXPECT_EQ(read(folder(cms_.origin()) / "网页/首页.html"), "<p>local</p>");
  EXPECT_EQ(reports().back()["title"], "文档同步");
  EXPECT_EQ(reports().back()["done"], true);
}

TEST_F(SyncTest, AFailureStopsThePullAndTheNextKickTriesAgain) {
  // One failure: `arrange` prepares a fresh server, and `last` is the exact report the pull must
  // end with.
  struct Row {
    std::string name;
    std::function<void(testing::FakeCms&)> arrange;
    Json last;
  };
  const std::vector<Row> rows = {
      {"materials listing refused",
       [](testing::FakeCms& c) { c.failNext("GET /api/materials", 500, 1, R"({"error":"boom"})"); },
       R("物料同步", {S("读取服务端物料", "failed", "boom")}, End::Failed, 0, 0, "")},
      {"page listed twice",
       [](testing::FakeCms& c) {
         // Both entries share an id. Their bodies are still downloaded, giving 2 of 2, and the
         // duplicate is refused only in the alignment step.
         c.addPage("p-1", "一", "/1");
         c.addPage("p-1", "二", "/2");
       },
       R("页面同步",
         {S("读取服务端页面", "done"), S("下载页面正文", "done"),
          S("对齐本地网页", "failed", "服务端页面标识重复: p-1")},
         End::Failed, 2, 2, "二")},
      {"document download refused",
       [](testing::FakeCms& c) {
         c.addDoc("d-1", "a.md", "A");
         // The refused download is not counted, so the report stays at 0 of 1 and carries no
         // label.
         c.failNext("GET /api/knowledge/documents/d-1/download", 409, 1, R"({"error":"busy"})");
       },
       R("文档同步", {S("读取服务端文档", "done"), S("下载文档", "failed", "busy")}, End::Failed, 0, 1, "")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row has its own server, so its calls start from zero. The waitIdle at the end of the
    // row keeps a pull from outliving it.
    testing::FakeCms cms(FakeServer::Scheme::kHttps);
    row.arrange(cms);
    signIn(cms.origin(), "tok", {});
    // Counts on this row's server; the fixture's count() looks at `cms_`.
    auto listings = [&] {
      size_t n = 0;
      for (const auto& c : cms.calls()) n += c == "GET /api/pages";
      return n;
    };
    // Reports pile up over the rows, so each row waits for ends relative to those already seen.
    const size_t before = endsIn(shell_->events());
    app_->kickPageSync();
    ASSERT_TRUE(waitEnds(before + 1));
    // A kick during a running pull does nothing, so the failed pull must have left its worker
    // before the next kick.
    waitIdle();
    EXPECT_EQ(reports().back(), row.last);
    // A server error or a refused file leaves the login alone, unlike the 401 in the next test.
    EXPECT_EQ(app_->snapshot().Token, "tok");

    // Not marked as pulled: the next kick runs a whole pull again.
    app_->kickPageSync();
    // The duplicate page fails again while the other two rows now succeed, as their failure was
    // set for one call. waitEnds accepts either end, and the check is that the pages were listed a
    // second time.
    ASSERT_TRUE(waitEnds(before + 2));
    waitIdle();
    EXPECT_EQ(listings(), 2u);
  }
}

TEST_F(SyncTest, ALostLoginFailsTheStepAndDropsTheLogin) {
  cms_.failNext("GET /api/pages", 401);
  // The same token is also put among the remembered accounts, to check that the refused login is
  // dropped there as well as from the current session.
  signIn(cms_.origin(), "tok-a", {{cms_.origin(), "tok-a", "ann", {}}});
  app_->kickPageSync();
  ASSERT_TRUE(waitEnds(1));
  EXPECT_EQ(reports().back(), R("页面同步",
                                {S("读取服务端页面", "failed", "登录已失效"), S("下载页面正文", "pending"),
                                 S("对齐本地网页", "pending")},
                                End::Failed, 0, 0, ""));
  EXPECT_EQ(app_->snapshot().Token, "");
  EXPECT_THAT(app_->snapshot().Accounts, IsEmpty());
  EXPECT_THAT(shell_->eventNames(), Contains("auth-back"));
}

TEST_F(SyncTest, CancellingEndsThePullAsCancelledAndItRunsAgainLater) {
  cms_.addPage("p-1", "首页", "/", "<p>a</p>");
  cms_.addPage("p-2", "关于", "/about", "<p>b</p>");
  holdAt("GET /api/pages/p-1/detail");
  app_->kickPageSync();
  reached_.wait();
  app_->CancelSync();
  // Waits before the gate opens: the cancelled report has to come while the server still holds its
  // answer, so cancelling cannot depend on that request finishing.
  ASSERT_TRUE(waitEnds(1));
  gate_->open();
  EXPECT_EQ(reports().back(), R("页面同步",
                                {S("读取服务端页面", "done"), S("下载页面正文", "running", "0/2"),
                                 S("对齐本地网页", "pending")},
                                End::Cancelled, 0, 2, ""));
  // The tree is reloaded after a cancelled pull.
  EXPECT_TRUE(shell_->waitFor([](const std::vector<testing::FakeShell::Event>& events) {
    // Looks at the order and not just the presence: a "resources" event counts only if it follows
    // the cancelled report.
    bool cancelled = false;
    for (const auto& e : events) {
      if (e.name == "sync" && Json::parse(e.payload)["cancelled"] == true) cancelled = true;
      if (cancelled && e.name == "resources") return true;
    }
    return false;
  }));
  EXPECT_EQ(count("GET /api/materials"), 0u);

  waitIdle();
  app_->CancelSync();  // nothing runs: nothing happens
  // A cancelled pull is not marked as done, so GetState starts a whole new one without resetSync.
  app_->GetState();
  ASSERT_TRUE(waitEnds(2));
  EXPECT_EQ(reports().back()["title"], "文档同步");
  EXPECT_EQ(read(folder(cms_.origin()) / "网页/关于.html"), "<p>b</p>");
}

TEST_F(SyncTest, ASiteChangeStopsTheRunningPullAndPullsTheNewSite) {
  testing::FakeCms other(FakeServer::Scheme::kHttps);
  other.addPage("q-1", "另一站", "/", "<p>other</p>");
  cms_.addPage("p-1", "首页", "/", "<p>a</p>");
  cms_.addPage("p-2", "关于", "/about", "<p>b</p>");
  signIn(cms_.origin(), "tok-a", {{cms_.origin(), "tok-a", "ann", {}}, {other.origin(), "tok-b", "bob", {}}});
  // The first site's answer, once the operator has moved on, refuses the
  // login it was asked with.
  cms_.failNext("GET /api/pages/p-1/detail", 401);
  holdAt("GET /api/pages/p-1/detail");
  app_->kickPageSync();
  reached_.wait();

  // The index is zero-based, so 1 is the other site's account. At this moment the first site's
  // request is still held at the gate.
  ASSERT_THAT(app_->SwitchAccount(1), IsOk());
  gate_->open();
  // Two ends are due: the old site's cancelled pull and the new site's complete one.
  ASSERT_TRUE(waitEnds(2));
  std::vector<Json> all = reports();
  // waitEnds has already seen ending reports, so the search finds one. The first must be the old
  // pull's.
  const Json stopped = *std::find_if(all.begin(), all.end(), [](const Json& r) { return ends(r); });
  EXPECT_EQ(stopped["cancelled"], true);
  EXPECT_EQ(all.back()["title"], "文档同步");
  EXPECT_EQ(all.back()["done"], true);

  // The new site's login is kept, the old site's pull went no further, and
  // each site's pages are in its own folder.
  EXPECT_EQ(app_->snapshot().Origin, other.origin());
  // The old site's late 401 concerns tok-a. It must neither sign the operator out of the new site
  // nor remove an account from the list.
  EXPECT_EQ(app_->snapshot().Token, "tok-b");
  EXPECT_EQ(app_->snapshot().Accounts.size(), 2u);
  EXPECT_EQ(count("GET /api/pages/p-2/detail"), 0u);
  EXPECT_EQ(count("GET /api/materials"), 0u);
  EXPECT_THAT(other.calls(), Contains("GET /api/pages/q-1/detail"));
  EXPECT_EQ(read(folder(other.origin()) / "网页/另一站.html"), "<p>other</p>");
  EXPECT_FALSE(std::filesystem::exists(folder(cms_.origin()) / "网页/另一站.html"));
  EXPECT_FALSE(std::filesystem::exists(folder(other.origin()) / "网页/首页.html"));
}

TEST_F(SyncTest, SwitchingAccountsPullsTheChosenSiteAgain) {
  testing::FakeCms other(FakeServer::Scheme::kHttps);
  signIn(cms_.origin(), "tok-a", {{cms_.origin(), "tok-a", "ann", {}}, {other.origin(), "tok-b", "bob", {}}});
  app_->GetState();
  ASSERT_TRUE(waitEnds(1));
  // The first pull must be over, or the switch would meet a running pull instead of a finished
  // one.
  waitIdle();
  // The same site, pulled already: the switch forgets the mark and pulls
  // it again.
  ASSERT_THAT(app_->SwitchAccount(0), IsOk());
  ASSERT_TRUE(waitEnds(2));
  waitIdle();
  // One listing from GetState and one from switching to the same account.
  EXPECT_EQ(count("GET /api/pages"), 2u);
  ASSERT_THAT(app_->SwitchAccount(1), IsOk());
  ASSERT_TRUE(waitEnds(3));
  waitIdle();
  EXPECT_THAT(other.calls(), Contains("GET /api/pages"));
}

TEST_F(SyncTest, PullAfterMoveDuringAPullRunsOneMoreAfterIt) {
  cms_.addPage("p-1", "首页", "/", "<p>a</p>");
  holdAt("GET /api/pages");
  app_->kickPageSync();
  reached_.wait();
  // Asked for during a pull, this is remembered and run afterwards. The two kicks below add
  // nothing, so the listing is read twice and not three or four times.
  app_->PullAfterMove();
  app_->GetState();  // a kick while a pull runs does nothing
  app_->kickPageSync();
  gate_->open();
  ASSERT_TRUE(waitEnds(2));
  waitIdle();
  EXPECT_EQ(count("GET /api/pages"), 2u);

  // After a complete pull it pulls again at once.
  app_->PullAfterMove();
  ASSERT_TRUE(waitEnds(3));
  waitIdle();
  EXPECT_EQ(count("GET /api/pages"), 3u);
}

TEST_F(SyncTest, SiteMoveChecksItsInputStartsAndPolls) {
  // Inputs that must be refused: the scheme has to be lower-case http or https, and without `copy`
  // a depth of 0 or 4 is out of range.
  struct Row {
    std::string url;
    int64_t depth;
    bool copy;
    std::string refusal;
  };
  for (const Row& row : std::vector<Row>{{"ftp://old.example", 1, false, std::string(kMoveNeedWebURL)},
                                         {"HTTPS://old.example", 1, false, std::string(kMoveNeedWebURL)},
                                         {"https://old.example", 4, false, std::string(kMoveBadDepth)},
                                         {"https://old.example", 0, false, std::string(kMoveBadDepth)}}) {
    SCOPED_TRACE(row.url + " " + std::to_string(row.depth));
    EXPECT_THAT(app_->StartSiteMove(row.url, row.depth, true, true, true, row.copy), HasMessage(row.refusal));
  }
  // The refusals are made locally, before a request is sent.
  EXPECT_THAT(cms_.calls(), IsEmpty());

  // With `copy` set, depth 4 is accepted and sent as 3, and the two switches passed as false are
  // sent as true. Spaces around the address are trimmed.
  auto id = app_->StartSiteMove("  https://old.example/ ", 4, false, true, false, true);
  ASSERT_THAT(id, IsOk());
  EXPECT_EQ(*id, "imp-1");
  EXPECT_EQ(cms_.lastBody("POST /api/smart-import/url"),
            Json::parse(R"({"url":"https://old.example/","options":{"fetch_images":true,"fetch_videos":true,)"
                        R"("fetch_files":true,"copy_directory_structure":true,"crawl_depth":3}})"));
  // The id is trimmed as well, otherwise the spaces would end up in the request path.
  auto view = app_->SiteMoveStatus(" imp-1 ");
  ASSERT_THAT(view, IsOk());
  EXPECT_TRUE(view->Done);
  EXPECT_EQ(view->Progress, 100);
  EXPECT_EQ(cms_.calls().back(), "GET /api/smart-import/imp-1");

  // A 401 while polling drops the login, so the next start is refused as not logged in although
  // its input is valid.
  cms_.failNext("GET /api/smart-import/imp-1", 401);
  EXPECT_THAT(app_->SiteMoveStatus("imp-1"), HasMessage("登录已失效"));
  EXPECT_THAT(app_->StartSiteMove("https://old.example", 1, false, false, false, false), HasMessage("尚未登录"));
}

}  // namespace
}  // namespace tevako::app
