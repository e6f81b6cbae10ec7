// Time jobs on App: the scheduler's scans and runs on a fake turn, the
// outcome stored on the job, the close hint and the work carried to the
// next run, and the page's operations on the list.
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "core/clock.h"
#include "core/files.h"
#include "fake_model.h"
#include "fake_shell.h"
#include "kernel/work/workspace.h"
#include "localfs/store.h"
#include "session/state.h"
#include "support/gate.h"
#include "support/matchers.h"
#include "support/run_dir.h"

namespace tevako::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tevako::testing::IsOk;

// Two sites on loopback ports where nothing listens: the start-up's login
// check, pull and admin link of the signed-in site are refused at once and
// never leave the machine (not even as a name lookup).
constexpr const char* kSiteA = "https://127.0.0.1:9";
constexpr const char* kSiteB = "https://127.0.0.2:9";

// What the fake turn saw of one run.
struct Seen {
  std::string instruction;
  std::string dir;
  std::string sessionID;
  std::string workID;
  bool resumeInject = false;
  int64_t jobID = 0;
  bool detached = false;
  bool pageNotes = false;  // OnTool or OnDelta set
  std::string deleteAnswer;
  std::string origin;
  std::string serverAnswer;  // what a back-office call got, when the script made one
};

class JobsTest : public tevako::testing::RunDirTest {
 protected:
  void SetUp() override {
    core::setLocalZoneForTesting("Asia/Shanghai");
    Seams s;
    s.loadSession = [] {
      session::State st = session::EmptyState();
      st.Origin = kSiteA;
      st.Token = "tok";
      return core::Result<session::State>(st);
    };
    s.saveSession = [](const session::State&) { return core::Status(); };
    s.clock = &clock;
    s.schedulerTick = std::chrono::hours(24);  // the tests scan by hand
    s.updateCheckPause = {};                    // the worker's threads are the jobs'
    s.jobTurn = [this](kernel::run::Runner& r, const core::Context& ctx,
                       const std::string& text) -> core::Result<kernel::run::AgentReply> {
      Seen seen{text, r.Dir, r.State.SessionID, r.State.WorkID, r.State.ResumeInject, r.JobID, r.DetachSession,
                bool(r.Hooks.OnTool) || bool(r.Hooks.OnDelta), "", r.Hooks.SiteOrigin, ""};
      if (r.Hooks.AllowDelete) {
        core::Status st = r.Hooks.AllowDelete(ctx, "删除 网页/a.html");
        seen.deleteAnswer = st.ok() ? "allowed" : st.error().message();
      }
      std::shared_ptr<tevako::testing::Gate> gate;
      Script script;
      {
        std::lock_guard lock(mu);
        if (gates.count(text)) gate = gates[text];
        if (scripts.count(text)) script = scripts[text];
      }
      if (script.callServer && r.Hooks.ServerExec) {
        kernel::tool::APIRequest req;
        req.Method = "GET";
        req.Path = "/pages";
        core::Result<std::string> got = r.Hooks.ServerExec(ctx, req);
        seen.serverAnswer = got.ok() ? "sent" : got.error().message();
      }
      {
        std::lock_guard lock(mu);
        seen_.push_back(seen);
      }
      cv.notify_all();
      if (gate) gate->wait();
      if (script.advance.count()) clock.advance(script.advance);
      if (script.openWork) {
        kernel::work::WorkList list;
        list.WorkID = r.State.WorkID;
        kernel::work::WorkItem item;
        item.ID = "t1";
        item.Who = "local";
        item.What = "整理本周访问数据";
        item.Goal = "周报";
        list.Items.push_back(item);
        EXPECT_THAT(kernel::work::SaveScoped(r.Dir, list), IsOk());
      }
      if (script.error) return core::Error(*script.error);
      kernel::run::AgentReply reply;
      reply.Say = script.say;
      return reply;
    };
    app = std::make_unique<App>(s);
    app->startup(shell);
  }
  void TearDown() override {
    for (auto& [_, g] : gates) g->open();
    app.reset();
    core::setLocalZoneForTesting("");
  }

  struct Script {
    std::string say = "好的";
    std::optional<std::string> error = std::nullopt;
    std::chrono::minutes advance{0};
    bool openWork = false;
    bool callServer = false;  // makes one back-office call
  };

  localfs::Store store(const char* origin = kSiteA) {
    auto s = localfs::openOrigin(origin, false);
    EXPECT_THAT(s, IsOk());
    return *s;
  }
  int64_t addJob(const std::string& name, std::string next, bool enabled = true, int64_t interval = 60,
                 const char* origin = kSiteA) {
    localfs::TimeJob j;
    j.Name = name;
    j.Instruction = name;
    j.ScheduleType = "interval";
    j.IntervalMin = interval;
    j.Enabled = enabled;
    j.NextRunAt = std::move(next);
    auto s = store(origin);
    auto id = s.AddTimeJob(j);
    EXPECT_THAT(id, IsOk());
    (void)s.Close();
    return id.ok() ? *id : 0;
  }
  localfs::TimeJob row(int64_t id, const char* origin = kSiteA) {
    auto s = store(origin);
    auto jobs = s.ListTimeJobs();
    (void)s.Close();
    for (const auto& j : *jobs) {
      if (j.ID == id) return j;
    }
    return {};
  }
  std::vector<TimeJobView> views() {
    auto v = app->ListTimeJobs();
    EXPECT_THAT(v, IsOk());
    return v.ok() ? *v : std::vector<TimeJobView>{};
  }
  TimeJobView view(int64_t id) {
    for (const auto& v : views()) {
      if (v.id == id) return v;
    }
    return {};
  }
  std::shared_ptr<tevako::testing::Gate> hold(const std::string& instruction) {
    auto g = std::make_shared<tevako::testing::Gate>();
    std::lock_guard lock(mu);
    gates[instruction] = g;
    return g;
  }
  void script(const std::string& instruction, Script s) {
    std::lock_guard lock(mu);
    scripts[instruction] = std::move(s);
  }
  // Waits until `n` runs have started.
  bool started(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return seen_.size() >= n; });
  }
  // Waits until job `id`'s run has ended: its mark is gone.
  bool ended(int64_t id, const char* origin = kSiteA) {
    std::string dir = store(origin).Root;
    for (int i = 0; i < 2000; ++i) {
      if (!app->jobRunning(id, dir)) return true;
      std::unique_lock lock(mu);
      cv.wait_for(lock, std::chrono::milliseconds(10));
    }
    return false;
  }
  std::vector<std::string> ran() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& s : seen_) out.push_back(s.instruction);
    return out;
  }
  Seen seenOf(const std::string& instruction) {
    std::lock_guard lock(mu);
    for (const auto& s : seen_) {
      if (s.instruction == instruction) return s;
    }
    return {};
  }

  // 2026-12-18 10:00 in Shanghai.
  core::FixedClock clock{core::parseRFC3339("2026-12-18T02:00:00Z").value()};
  std::shared_ptr<testing::FakeShell> shell = std::make_shared<testing::FakeShell>();
  std::unique_ptr<App> app;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Seen> seen_;
  std::map<std::string, std::shared_ptr<tevako::testing::Gate>> gates;
  std::map<std::string, Script> scripts;
};

TEST_F(JobsTest, OnlyEnabledJobsWhoseNextRunHasComeRun) {
  int64_t now = addJob("now", "2026-12-18T10:00:00+08:00");
  int64_t past = addJob("past", "2026-12-17T09:00:00Z");
  int64_t ahead = addJob("ahead", "2026-12-18T10:00:01+08:00");
  int64_t off = addJob("off", "2026-12-17T09:00:00Z", false);
  int64_t never = addJob("never", "");
  int64_t garbled = addJob("garbled", "2026-12-17 09:00");
  app->tickOnce();
  ASSERT_TRUE(started(2));
  ASSERT_TRUE(ended(now));
  ASSERT_TRUE(ended(past));
  EXPECT_THAT(ran(), ::testing::UnorderedElementsAre("now", "past"));
  for (int64_t id : {ahead, off, never, garbled}) {
    EXPECT_EQ(row(id).LastRunAt, "") << id;
    EXPECT_FALSE(app->jobRunning(id, store().Root)) << id;
  }
}

TEST_F(JobsTest, AtMostTwoRunAtOnceAndTheRestWaitForALaterTick) {
  int64_t one = addJob("one", "2026-12-17T09:00:00Z");
  int64_t two = addJob("two", "2026-12-17T09:00:00Z");
  int64_t three = addJob("three", "2026-12-17T09:00:00Z");
  auto g1 = hold("one");
  auto g2 = hold("two");
  app->tickOnce();
  ASSERT_TRUE(started(2));
  EXPECT_THAT(ran(), ::testing::UnorderedElementsAre("one", "two"));
  // The scan told the page at once that the job runs.
  // (The start-up's pull of the signed-in site reports beside it as "sync".)
  std::vector<testing::FakeShell::Event> first;
  for (auto& e : shell->events()) {
    if (e.name != "sync") first.push_back(e);
  }
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.front().name, "timejobs");
  EXPECT_THAT(first.front().payload, HasSubstr(R"("id":)" + std::to_string(one) + R"(,"name":"one")"));
  EXPECT_THAT(first.front().payload, HasSubstr(R"("running":true)"));

  // A job still running is not started again, and the third waits.
  app->tickOnce();
  EXPECT_TRUE(view(one).running);
  EXPECT_TRUE(view(two).running);
  EXPECT_FALSE(view(three).running);
  EXPECT_EQ(ran().size(), 2u);

  g1->open();
  ASSERT_TRUE(ended(one));
  app->tickOnce();
  ASSERT_TRUE(started(3));
  EXPECT_EQ(ran().back(), "three");
  g2->open();
  ASSERT_TRUE(ended(two));
  ASSERT_TRUE(ended(three));
  EXPECT_EQ(ran().size(), 3u);  // "one" is not due again: its next run lies ahead
}

TEST_F(JobsTest, ARunStoresItsOutcomeAndCountsTheNextRunFromItsEnd) {
  struct Case {
    std::string name;
    Script script;
    int64_t interval;
    std::string lastRun, result, next;
  };
  const std::string s200(200, 'x');
  const std::string s250 = std::string(200, 'y') + std::string(50, 'z');
  std::vector<Case> cases = {
      {"long", {.say = s250, .advance = std::chrono::minutes(10)}, 60, "2026-12-18 10:10", std::string(200, 'y') + "…",
       "2026-12-18T11:10:00+08:00"},
      {"exact", {.say = s200}, 60, "2026-12-18 10:10", s200, "2026-12-18T11:10:00+08:00"},
      {"silent", {.say = ""}, 30, "2026-12-18 10:10", "已完成（无回复）", "2026-12-18T10:40:00+08:00"},
      {"broken", {.say = "", .error = "模型没有回答"}, 60, "2026-12-18 10:10", "执行失败：模型没有回答", "2026-12-18T11:10:00+08:00"},
      {"zero", {.say = "好"}, 0, "2026-12-18 10:10", "好", ""},
  };
  for (const auto& c : cases) {
    script(c.name, c.script);
    int64_t id = addJob(c.name, "2026-12-17T09:00:00Z", true, c.interval);
    size_t before = ran().size();
    app->tickOnce();
    ASSERT_TRUE(started(before + 1)) << c.name;
    ASSERT_TRUE(ended(id)) << c.name;
    localfs::TimeJob j = row(id);
    EXPECT_EQ(j.LastRunAt, c.lastRun) << c.name;
    EXPECT_EQ(j.LastResult, c.result) << c.name;
    EXPECT_EQ(j.NextRunAt, c.next) << c.name;
  }
  // A job without a next run is never due again, also after a switch.
  int64_t zero = views().back().id;
  ASSERT_THAT(app->ToggleTimeJob(zero, false), IsOk());
  ASSERT_THAT(app->ToggleTimeJob(zero, true), IsOk());
  EXPECT_EQ(view(zero).nextRunAt, "");
  EXPECT_TRUE(view(zero).enabled);
}

TEST_F(JobsTest, AJobRunsDetachedAndRefusesConfirmedWrites) {
  int64_t id = addJob("detached", "2026-12-17T09:00:00Z");
  app->tickOnce();
  ASSERT_TRUE(started(1));
  ASSERT_TRUE(ended(id));
  Seen s = seenOf("detached");
  const std::string stamp = std::to_string(core::unixNanos(core::parseRFC3339("2026-12-18T02:00:00Z").value()));
  EXPECT_EQ(s.sessionID, "job-" + std::to_string(id) + "-" + stamp);
  EXPECT_EQ(s.workID, "j-" + std::to_string(id) + "-" + stamp);
  EXPECT_FALSE(s.resumeInject);
  EXPECT_EQ(s.jobID, id);
  EXPECT_TRUE(s.detached);
  EXPECT_FALSE(s.pageNotes);
  EXPECT_EQ(s.deleteAnswer, "后台定时任务禁止执行需人工弹窗确认的删除操作");
  EXPECT_EQ(s.dir, store().Root);
  for (const auto& e : shell->events()) EXPECT_NE(e.name, "delete-ask");
}

TEST_F(JobsTest, OpenWorkLeavesAHintThatContinueCarriesIntoTheNextRun) {
  script("weekly", {.say = "还差一步", .openWork = true});
  int64_t id = addJob("weekly", "2026-12-17T09:00:00Z");
  app->tickOnce();
  ASSERT_TRUE(started(1));
  ASSERT_TRUE(ended(id));
  const std::string work = seenOf("weekly").workID;
  EXPECT_EQ(view(id).closeHint, work + "｜周报｜local — 整理本周访问数据");

  ASSERT_THAT(app->SettleTimeJob(id, "  继续 "), IsOk());
  EXPECT_EQ(view(id).resumeWork, work);
  EXPECT_EQ(view(id).closeHint, work + "｜周报｜local — 整理本周访问数据");  // the hint stays

  // The next run continues that work and closes it.
  script("weekly", {.say = "做完了"});
  clock.advance(std::chrono::hours(2));
  app->tickOnce();
  ASSERT_TRUE(started(2));
  ASSERT_TRUE(ended(id));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(seen_.back().workID, work);
    EXPECT_TRUE(seen_.back().resumeInject);
  }
  auto resume = store().JobResume(id);
  ASSERT_THAT(resume, IsOk());
  EXPECT_EQ(*resume, (localfs::JobResumeIDs{"", ""}));
  // The list was left open by the first run and nobody closed it: the hint
  // is written again from it.
  EXPECT_EQ(view(id).closeHint, work + "｜周报｜local — 整理本周访问数据");
}

TEST_F(JobsTest, ContinueWhileTheJobRunsWaitsForTheRunToEnd) {
  int64_t id = addJob("busy", "2026-12-17T09:00:00Z");
  ASSERT_THAT(store().SetJobCloseHint(id, "j-old｜目标｜local — 做事"), IsOk());
  auto g = hold("busy");
  app->tickOnce();
  ASSERT_TRUE(started(1));
  ASSERT_THAT(app->SettleTimeJob(id, "继续"), IsOk());
  EXPECT_EQ(view(id).resumeWork, "");
  auto pending = store().JobResume(id);
  EXPECT_EQ(*pending, (localfs::JobResumeIDs{"", "j-old"}));
  g->open();
  ASSERT_TRUE(ended(id));
  // The hint is written after the mark goes; wait for the promotion.
  for (int i = 0; i < 2000 && view(id).resumeWork.empty(); ++i) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::milliseconds(10));
  }
  EXPECT_EQ(view(id).resumeWork, "j-old");
  EXPECT_EQ(view(id).closeHint, "");  // that run left no open work
}

TEST_F(JobsTest, SettlingAbandonsOrShelvesTheHintedWork) {
  struct Case {
    std::string hint, answer;
    localfs::JobResumeIDs before;
    std::string hintAfter;
    localfs::JobResumeIDs after;
  };
  std::vector<Case> cases = {
      {"j-1｜目标｜local — 做事", "放弃", {"j-1", "j-2"}, "", {"", ""}},
      {"｜目标｜local", "放弃", {"j-1", ""}, "", {"", ""}},
      {"j-1｜目标｜local", "先搁着", {"j-9", ""}, "", {"j-9", ""}},
      {"j-1｜目标｜local", "继续", {"", ""}, "j-1｜目标｜local", {"j-1", ""}},
      {"j-1 no bar", "继续", {"", ""}, "j-1 no bar", {"", ""}},
  };
  for (const auto& c : cases) {
    int64_t id = addJob("settle", "");
    auto s = store();
    ASSERT_THAT(s.SetJobCloseHint(id, c.hint), IsOk());
    ASSERT_THAT(s.SetJobResume(id, c.before.Work, c.before.Pending), IsOk());
    ASSERT_THAT(app->SettleTimeJob(id, c.answer), IsOk()) << c.hint << c.answer;
    EXPECT_EQ(*s.JobCloseHint(id), c.hintAfter) << c.hint << c.answer;
    EXPECT_EQ(*s.JobResume(id), c.after) << c.hint << c.answer;
  }
  // No "timejobs" from settling: the page lists again itself.
  for (const auto& e : shell->events()) EXPECT_NE(e.name, "timejobs");
}

TEST_F(JobsTest, SwitchingOnRecomputesTheNextRunFromNow) {
  localfs::TimeJob j;
  j.Name = "daily";
  j.ScheduleType = "daily";
  j.AtTime = "09:00";
  j.NextRunAt = "2026-12-01T09:00:00+08:00";
  j.LastRunAt = "2026-12-01 09:05";
  j.LastResult = "好";
  int64_t id = *store().AddTimeJob(j);

  ASSERT_THAT(app->ToggleTimeJob(id, false), IsOk());
  EXPECT_FALSE(view(id).enabled);
  EXPECT_EQ(view(id).nextRunAt, "2026-12-01T09:00:00+08:00");  // switching off keeps it
  ASSERT_THAT(app->ToggleTimeJob(id, true), IsOk());
  EXPECT_EQ(view(id).nextRunAt, "2026-12-19T09:00:00+08:00");  // 10:00 now: tomorrow
  EXPECT_EQ(view(id).lastRunAt, "2026-12-01 09:05");
  EXPECT_EQ(view(id).lastResult, "好");

  clock.set(core::parseRFC3339("2026-12-18T00:00:00Z").value());  // 08:00
  ASSERT_THAT(app->ToggleTimeJob(id, true), IsOk());
  EXPECT_EQ(view(id).nextRunAt, "2026-12-18T09:00:00+08:00");
  size_t told = 0;
  for (const auto& name : shell->eventNames()) told += name == "timejobs";
  EXPECT_EQ(told, 3u);
}

TEST_F(JobsTest, ADeletedRunningJobKeepsItsPlaceUntilItsRunEnds) {
  int64_t one = addJob("one", "2026-12-17T09:00:00Z");
  int64_t two = addJob("two", "2026-12-17T09:00:00Z");
  auto g1 = hold("one");
  auto g2 = hold("two");
  app->tickOnce();
  ASSERT_TRUE(started(2));
  ASSERT_THAT(app->DeleteTimeJob(one), IsOk());
  EXPECT_THAT(views().size(), 1u);
  // The deleted job's run still counts: a new due job waits.
  int64_t three = addJob("three", "2026-12-17T09:00:00Z");
  EXPECT_GT(three, two);
  EXPECT_TRUE(app->jobRunning(one));
  app->tickOnce();
  EXPECT_EQ(ran().size(), 2u);

  g1->open();
  ASSERT_TRUE(ended(one));
  app->tickOnce();
  ASSERT_TRUE(started(3));
  g2->open();
  ASSERT_TRUE(ended(two));
  ASSERT_TRUE(ended(three));
  // The deleted job's end wrote nothing, and its id is not given again.
  auto jobs = *store().ListTimeJobs();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].ID, two);
  EXPECT_EQ(jobs[1].ID, three);
  EXPECT_GT(addJob("four", ""), three);
}

TEST_F(JobsTest, AJobQueuedBeforeASiteSwitchRunsOnItsOwnSite) {
  int64_t id = addJob("site job", "2026-12-17T09:00:00Z");
  script("site job", {.say = "好的", .callServer = true});
  // Both worker threads busy, so the run waits in the queue.
  auto busy = std::make_shared<tevako::testing::Gate>();
  auto inBusy = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < 2; ++i) {
    app->background().Go([busy, inBusy] {
      ++*inBusy;
      busy->wait();
    });
  }
  app->tickOnce();
  ASSERT_THAT(app->update([](session::State st) -> core::Result<session::State> {
    st.Origin = kSiteB;
    return st;
  }),
              IsOk());
  busy->open();
  ASSERT_TRUE(started(1));
  ASSERT_TRUE(ended(id, kSiteA));
  Seen s = seenOf("site job");
  EXPECT_EQ(s.dir, store(kSiteA).Root);
  EXPECT_EQ(s.origin, kSiteA);
  // The login now is site B's: the job may not use it on site A's behalf.
  EXPECT_EQ(s.serverAnswer, "当前站点已切换，定时任务不再调用原站点的后台");
  EXPECT_EQ(row(id, kSiteA).LastResult, "好的");
  EXPECT_TRUE(views().empty());  // site B has no jobs
}

TEST_F(JobsTest, ListingWithoutASiteIsEmpty) {
  ASSERT_THAT(app->update([](session::State st) -> core::Result<session::State> {
    st.Origin = "";
    return st;
  }),
              IsOk());
  auto v = app->ListTimeJobs();
  ASSERT_THAT(v, IsOk());
  EXPECT_TRUE(v->empty());
  EXPECT_EQ(toJson(TimeJobView{}),
            R"({"id":0,"name":"","instruction":"","scheduleType":"","intervalMin":0,"atTime":"","weekdays":"",)"
            R"("monthDay":0,"enabled":false,"running":false,"nextRunAt":"","lastRunAt":"","lastResult":"",)"
            R"("createdAt":"","closeHint":"","resumeWork":""})");
}

// One real run: the kernel's own turn on the job's detached runner, against
// a scripted model endpoint on loopback.
class JobKernelTest : public tevako::testing::RunDirTest {
 protected:
  void SetUp() override {
    Seams s;
    s.loadSession = [] {
      session::State st = session::EmptyState();
      st.Origin = kSiteA;
      st.Token = "tok";
      return core::Result<session::State>(st);
    };
    s.saveSession = [](const session::State&) { return core::Status(); };
    s.chatModel = [this] { return model.remote(); };
    s.schedulerTick = std::chrono::hours(24);
    s.updateCheckPause = {};
    app = std::make_unique<App>(s);
    app->startup(shell);
  }

  testing::FakeModel model;
  std::shared_ptr<testing::FakeShell> shell = std::make_shared<testing::FakeShell>();
  std::unique_ptr<App> app;
};

TEST_F(JobKernelTest, AJobRunsAWholeTurnWithoutThePage) {
  auto store = localfs::openOrigin(kSiteA, false);
  ASSERT_THAT(store, IsOk());
  localfs::TimeJob j;
  j.Name = "欢迎页";
  j.Instruction = "写一个欢迎页";
  j.ScheduleType = "interval";
  j.IntervalMin = 60;
  j.Enabled = true;
  j.NextRunAt = "2026-01-01T00:00:00Z";
  auto id = store->AddTimeJob(j);
  ASSERT_THAT(id, IsOk());

  app->tickOnce();
  // The run has ended once its outcome is stored.
  ASSERT_TRUE(shell->waitFor([&](const std::vector<testing::FakeShell::Event>&) {
    auto jobs = store->ListTimeJobs();
    return jobs.ok() && !jobs->empty() && !jobs->front().LastResult.empty();
  }, std::chrono::seconds(60)));
  auto jobs = store->ListTimeJobs();
  ASSERT_THAT(jobs, IsOk());
  EXPECT_EQ(jobs->front().LastResult, "欢迎页已经写好了。");
  auto file = core::readFile(std::filesystem::path(store->Root) / "网页/欢迎.html");
  ASSERT_THAT(file, IsOk());
  EXPECT_EQ(*file, "<h1>欢迎光临</h1>");
  EXPECT_GE(model.chats(), 3u);
  // Nothing of the run reached the page but the job list (the start-up's
  // pull of the signed-in site reports as "sync"), and the chat history
  // stays as it was.
  for (const auto& name : shell->eventNames()) {
    if (name != "sync") EXPECT_EQ(name, "timejobs");
  }
  auto chat = store->ListChat();
  ASSERT_THAT(chat, IsOk());
  EXPECT_TRUE(chat->empty());
  (void)store->Close();
}

}  // namespace
}  // namespace tevako::app
