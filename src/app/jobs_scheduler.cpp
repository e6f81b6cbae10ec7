// The time-job scheduler: a scan of the current site's jobs every tick,
// each due job run on the background worker as a turn of its own runner,
// at most two at once, and each run's outcome stored on its job.
#include <string>
#include <utility>

#include "app/app.h"
#include "app/store_closer.h"
#include "core/local_zone.h"
#include "core/text.h"
#include "kernel/memory/blocks.h"
#include "kernel/work/workspace.h"
#include "localfs/schedule.h"

namespace tevako::app {

namespace {

constexpr std::string_view kHintBar = "｜";

}  // namespace

// A job's runner and the blocks store it borrows; the blocks store is
// closed when the run is over.
struct App::JobKernel {
  std::unique_ptr<kernel::memory::Blocks> blocks;
  std::unique_ptr<kernel::run::Runner> runner;
  ~JobKernel() {
    runner.reset();
    if (blocks) (void)blocks->Close();
  }
};

std::shared_ptr<SchedulerState> App::schedulerState() const {
  std::lock_guard lock(schedMu_);
  return scheduler_;
}

void App::initScheduler() {
  std::lock_guard lock(schedMu_);
  if (scheduler_) return;
  scheduler_ = std::make_shared<SchedulerState>();
  schedThread_ = std::thread([this] { schedulerLoop(); });
}

void App::stopScheduler() {
  std::thread t;
  {
    std::lock_guard lock(schedMu_);
    t = std::move(schedThread_);
  }
  if (t.joinable()) t.join();
}

void App::schedulerLoop() {
  // The first scan comes one tick after start-up, never at once; the loop
  // ends with the application's context.
  while (ctx_.sleepFor(seams_.schedulerTick)) tickOnce();
}

App::Mark App::markJobRunning(const std::string& dir, int64_t id) {
  std::shared_ptr<SchedulerState> state = schedulerState();
  if (!state) return Mark::Full;
  std::lock_guard lock(state->mu);
  if (state->running.contains({dir, id})) return Mark::Busy;
  if (state->running.size() >= kMaxRunningJobs) return Mark::Full;
  state->running.emplace(dir, id);
  return Mark::Taken;
}

bool App::jobRunning(int64_t id, const std::string& dir) {
  std::shared_ptr<SchedulerState> state = schedulerState();
  if (!state) return false;
  std::string folder = dir;
  if (folder.empty()) {
    core::Result<localfs::Store> store = localfs::openOrigin(snapshot().Origin, false);
    if (!store.ok()) return false;
    folder = store->Root;
    (void)store->Close();
  }
  std::lock_guard lock(state->mu);
  return state->running.contains({folder, id});
}

void App::clearJobRunning(const std::string& dir, int64_t id) {
  std::shared_ptr<SchedulerState> state = schedulerState();
  if (!state) return;
  std::lock_guard lock(state->mu);
  state->running.erase({dir, id});
}

void App::tickOnce() {
  const std::string origin = snapshot().Origin;
  core::Result<localfs::Store> store = localfs::openOrigin(origin, true);
  if (!store.ok()) return;
  StoreCloser closer{*store};
  core::Result<std::vector<localfs::TimeJob>> jobs = store->ListTimeJobs();
  if (!jobs.ok()) return;
  const core::SysTime now = seams_.clock->now();
  for (const localfs::TimeJob& job : *jobs) {
    if (!job.Enabled || job.NextRunAt.empty()) continue;
    core::Result<core::SysTime> due = core::parseRFC3339(job.NextRunAt);
    if (!due.ok() || *due > now) continue;
    Mark mark = markJobRunning(store->Root, job.ID);
    if (mark == Mark::Busy) continue;
    if (mark == Mark::Full) return;  // the other due jobs wait for a later tick
    emitTimeJobs();
    std::string dir = store->Root;
    background().Go([this, origin, dir, job] {
      struct Unmark {
        App* app;
        const std::string& dir;
        int64_t id;
        ~Unmark() { app->clearJobRunning(dir, id); }
      } unmark{this, dir, job.ID};
      executeTimeJob(origin, dir, job);
    });
  }
}

core::Result<std::unique_ptr<App::JobKernel>> App::jobRunner(const std::string& origin, const std::string& dir) {
  core::Result<kernel::memory::Blocks> blocks = kernel::memory::OpenBlocks(dir);
  if (!blocks.ok()) return std::move(blocks).error();
  auto k = std::make_unique<JobKernel>();
  k->blocks = std::make_unique<kernel::memory::Blocks>(std::move(blocks).value());
  k->runner = std::make_unique<kernel::run::Runner>();
  kernel::run::Runner& r = *k->runner;
  r.Dir = dir;
  r.Blocks = k->blocks.get();
  r.DetachSession = true;
  r.JobID = 0;
  bindJobRunner(r, origin);
  r.LoadSitePortrait();
  return k;
}

void App::executeTimeJob(const std::string& origin, const std::string& dir, const localfs::TimeJob& job) {
  // The job's own site folder, whatever site is open by now: its row is
  // there and its instruction is meant for that site alone.
  core::Result<localfs::Store> store = localfs::OpenDir(dir);
  if (!store.ok()) {
    logStep(origin, "定时任务", store.error().message());
    return;
  }
  StoreCloser closer{*store};

  core::Result<std::unique_ptr<JobKernel>> k = jobRunner(origin, dir);
  if (!k.ok()) {
    if (finishTimeJob(*store, job.ID, "启动内核失败：" + k.error().message())) announceJobEnd(store->Root, job.ID);
    return;
  }
  kernel::run::Runner& r = *(*k)->runner;
  r.JobID = job.ID;
  const std::string id = std::to_string(job.ID);
  const std::string stamp = std::to_string(core::unixNanos(seams_.clock->now()));
  r.State.SessionID = "job-" + id + "-" + stamp;
  core::Result<localfs::JobResumeIDs> resume = store->JobResume(job.ID);
  if (resume.ok() && !resume->Work.empty() && resume->Pending.empty()) {
    r.State.WorkID = resume->Work;
    r.State.ResumeInject = true;
    (void)store->SetJobResume(job.ID, "", "");
  } else {
    r.State.WorkID = "j-" + id + "-" + stamp;
  }

  core::Context ctx = ctx_.withTimeout(kJobRunLimit);
  core::Result<kernel::run::AgentReply> reply = runJobTurn(r, ctx, job.Instruction);
  std::string outcome;
  if (!reply.ok()) {
    outcome = "执行失败：" + reply.error().message();
  } else {
    outcome = reply->Say.empty() ? std::string(kJobNoReply) : reply->Say;
  }
  bool recorded = finishTimeJob(*store, job.ID, outcome);
  noteJobClose(r, *store, job.ID);
  // Only now is the run over for the page and for the list: the event's
  // repaint, and anyone who sees the job no longer running, find the close
  // hint already stored.
  if (recorded) announceJobEnd(store->Root, job.ID);
  ctx.cancel();
}

bool App::finishTimeJob(const localfs::Store& store, int64_t id, std::string_view text) {
  const core::SysTime now = seams_.clock->now();
  const std::string lastRun = core::formatLocalMinute(now);
  const std::string result = cutJobResult(text);
  core::Result<std::vector<localfs::TimeJob>> jobs = store.ListTimeJobs();
  if (!jobs.ok()) return false;
  const localfs::TimeJob* job = nullptr;
  for (const localfs::TimeJob& j : *jobs) {
    if (j.ID == id) job = &j;
  }
  if (!job) return false;  // deleted while it ran: nothing to record
  // The next run counts from the end of this one; a schedule that gives no
  // time leaves none, and the job waits until it is switched on again.
  std::string next;
  if (const date::time_zone* zone = core::localTimeZone()) {
    core::Result<std::string> n = localfs::NextRun(localfs::ZonedTime(zone, now), *job);
    if (n.ok()) next = *n;
  }
  return store.TouchTimeJob(id, lastRun, result, next).ok();
}

void App::announceJobEnd(const std::string& dir, int64_t id) {
  clearJobRunning(dir, id);
  emitTimeJobs();
}

void App::noteJobClose(kernel::run::Runner& runner, const localfs::Store& store, int64_t id) {
  kernel::run::SettleJobExperience(&runner);
  std::string hint;
  std::optional<kernel::work::WorkList> list = kernel::work::ReadScoped(runner.Dir, runner.State.WorkID);
  if (list && list->HasPending()) {
    kernel::work::CloseNote note = kernel::work::CloseFor(runner.Dir, runner.State.WorkID, *list);
    hint = note.WorkID + std::string(kHintBar) + note.Goal + std::string(kHintBar) + note.Where;
  }
  (void)store.SetJobCloseHint(id, hint);
  // "继续" chosen while the run went on waits as pending work; it is the
  // next run's work now.
  core::Result<localfs::JobResumeIDs> resume = store.JobResume(id);
  if (resume.ok() && !resume->Pending.empty()) (void)store.SetJobResume(id, resume->Pending, "");
}

}  // namespace tevako::app
