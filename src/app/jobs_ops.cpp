// The page's time-job list: listing, switching, settling and deleting
// jobs of the current site, the rows the page gets, and asking the agents
// for a new job through the chat.
#include <utility>

#include "app/app.h"
#include "app/store_closer.h"
#include "app/bind.h"
#include "core/json.h"
#include "core/local_zone.h"
#include "core/text.h"
#include "kernel/work/summary.h"
#include "localfs/schedule.h"

namespace tevako::app {

namespace {

// A fullwidth bar, several bytes long in UTF-8, so it has to be searched as a string and not as a
// single char.
constexpr std::string_view kHintBar = "｜";

}  // namespace

// The fields are written by hand: a new TimeJobView field reaches the page only when it is added
// here and filled in timeJobViews.
std::string toJson(const TimeJobView& v) {
  core::json::Writer w;
  w.beginObject();
  w.key("id").number(v.id).key("name").string(v.name).key("instruction").string(v.instruction);
  w.key("scheduleType").string(v.scheduleType).key("intervalMin").number(v.intervalMin);
  w.key("atTime").string(v.atTime).key("weekdays").string(v.weekdays).key("monthDay").number(v.monthDay);
  w.key("enabled").boolean(v.enabled).key("running").boolean(v.running);
  w.key("nextRunAt").string(v.nextRunAt).key("lastRunAt").string(v.lastRunAt);
  w.key("lastResult").string(v.lastResult).key("createdAt").string(v.createdAt);
  w.key("closeHint").string(v.closeHint).key("resumeWork").string(v.resumeWork);
  w.endObject();
  return w.take();
}

std::string toJson(const std::vector<TimeJobView>& list) {
  core::json::Writer w;
  w.beginArray();
  // Each element is already JSON text, so it goes in raw; writing it as a string would quote it.
  for (const TimeJobView& v : list) w.raw(toJson(v));
  w.endArray();
  return w.take();
}

std::string cutJobResult(std::string_view text) { return core::text::cut(text, kJobResultLimit); }

// For example "w7｜goal｜place" gives "w7", while "w7" without a bar gives "".
std::string hintedWork(std::string_view hint) {
  size_t bar = hint.find(kHintBar);
  if (bar == std::string_view::npos) return "";
  return std::string(hint.substr(0, bar));
}

// Builds the rows for both ListTimeJobs and emitTimeJobs, so the page sees the same data whether
// it asks or is told. The store must stay open throughout, since the close hint and the resume
// work are looked up per job.
std::vector<TimeJobView> App::timeJobViews(const localfs::Store& store, const std::vector<localfs::TimeJob>& jobs) {
  std::vector<TimeJobView> out;
  out.reserve(jobs.size());
  for (const localfs::TimeJob& j : jobs) {
    TimeJobView v;
    v.id = j.ID;
    v.name = j.Name;
    v.instruction = j.Instruction;
    v.scheduleType = j.ScheduleType;
    v.intervalMin = j.IntervalMin;
    v.atTime = j.AtTime;
    v.weekdays = j.Weekdays;
    v.monthDay = j.MonthDay;
    v.enabled = j.Enabled;
    v.nextRunAt = j.NextRunAt;
    v.lastRunAt = j.LastRunAt;
    v.lastResult = j.LastResult;
    v.createdAt = j.CreatedAt;
    // A failed lookup here or on the next line leaves that field empty and keeps the job in the
    // list.
    if (auto hint = store.JobCloseHint(j.ID); hint.ok()) v.closeHint = *hint;
    if (auto resume = store.JobResume(j.ID); resume.ok()) v.resumeWork = resume->Work;
    // The folder is part of the key because another site's job can have the same id.
    v.running = jobRunning(j.ID, store.Root);
    out.push_back(std::move(v));
  }
  return out;
}

core::Result<std::vector<TimeJobView>> App::ListTimeJobs() {
  core::Result<localfs::Store> store = files();
  // Without a store the page gets an empty list; only a failing query is reported as an error.
  if (!store.ok()) return std::vector<TimeJobView>{};
  // Declared after the store and so destroyed before it, on every return path.
  StoreCloser closer{*store};
  core::Result<std::vector<localfs::TimeJob>> jobs = store->ListTimeJobs();
  if (!jobs.ok()) return std::move(jobs).error();
  return timeJobViews(*store, *jobs);
}

// Pushes the current list to the page after a change. Failures are dropped silently: the change
// itself is already stored, and the page just gets no new list. It opens its own store, so callers
// need not pass theirs.
void App::emitTimeJobs() {
  if (!shell()) return;
  core::Result<localfs::Store> store = files();
  if (!store.ok()) return;
  StoreCloser closer{*store};
  core::Result<std::vector<localfs::TimeJob>> jobs = store->ListTimeJobs();
  if (!jobs.ok()) return;
  emit("timejobs", toJson(timeJobViews(*store, *jobs)));
}

// Only opening the store and writing the switch can fail the call; working out the next run is
// best effort.
core::Status App::ToggleTimeJob(int64_t id, bool enabled) {
  core::Result<localfs::Store> store = files();
  if (!store.ok()) return std::move(store).error();
  StoreCloser closer{*store};
  TEVAKO_RETURN_IF_ERROR(store->SetTimeJobEnabled(id, enabled));
  if (enabled) {
    // Switching on never makes a job due at once: its next run counts
    // from now. A schedule that gives no time leaves the stored one.
    core::Result<std::vector<localfs::TimeJob>> jobs = store->ListTimeJobs();
    const date::time_zone* zone = core::localTimeZone();
    if (jobs.ok() && zone) {
      for (const localfs::TimeJob& j : *jobs) {
        if (j.ID != id) continue;
        core::Result<std::string> next = localfs::NextRun(localfs::ZonedTime(zone, seams_.clock->now()), j);
        // The last run and its result are handed back as they were, because the call takes them
        // together with the next run.
        if (next.ok() && !next->empty()) (void)store->TouchTimeJob(id, j.LastRunAt, j.LastResult, *next);
        break;
      }
    }
  }
  emitTimeJobs();
  return {};
}

// Acts on the operator's answer to a job's close hint. One answer abandons the work, one continues
// it in a later run, and any other text just clears the hint. An unreadable hint counts as one
// without a work id.
core::Status App::SettleTimeJob(int64_t id, const std::string& answer) {
  core::Result<localfs::Store> store = files();
  if (!store.ok()) return std::move(store).error();
  StoreCloser closer{*store};
  core::Result<std::string> hint = store->JobCloseHint(id);
  std::string work = hintedWork(hint.ok() ? *hint : "");
  std::string_view said = core::text::trim(answer);
  if (said == "放弃") {
    // The outcome is ignored so that the hint and the resume entry are cleared even when the work
    // could not be abandoned.
    if (!work.empty()) (void)kernel::work::AbandonWork(store->Root, work, "");
    (void)store->SetJobCloseHint(id, "");
    return store->SetJobResume(id, "", "");
  }
  if (said == "继续") {
    if (jobRunning(id, store->Root)) {
      // The run under way promotes the pending work when it ends.
      core::Result<localfs::JobResumeIDs> resume = store->JobResume(id);
      std::string pending = resume.ok() ? resume->Pending : "";
      // Work already pending wins over the hinted one: with "w9" pending and "w7" hinted, "w9"
      // stays; with nothing pending, "w7" is stored.
      return store->SetJobResume(id, "", pending.empty() ? work : pending);
    }
    // With no run under way the work goes straight into the slot the next run continues from, and
    // the pending one is emptied.
    return store->SetJobResume(id, work, "");
  }
  (void)store->SetJobCloseHint(id, "");
  return {};
}

core::Status App::DeleteTimeJob(int64_t id) {
  core::Result<localfs::Store> store = files();
  if (!store.ok()) return std::move(store).error();
  StoreCloser closer{*store};
  // Held in the running set while the row goes, so no scan starts the job
  // meanwhile. A run already under way keeps its own mark until it ends:
  // deleting its row does not free its place among the running ones.
  bool marked = false;
  if (std::shared_ptr<SchedulerState> state = schedulerState()) {
    std::lock_guard lock(state->mu);
    // emplace reports false when a run already holds the key; then the mark is not ours to remove.
    marked = state->running.emplace(store->Root, id).second;
  }
  // Takes the mark back on the error return as well. It is declared after the store, so the folder
  // it refers to still exists when it runs.
  struct Unmark {
    App* app;
    const std::string& dir;
    int64_t id;
    bool marked;
    ~Unmark() {
      if (marked) app->clearJobRunning(dir, id);
    }
  } unmark{this, store->Root, id, marked};
  TEVAKO_RETURN_IF_ERROR(store->DeleteTimeJob(id));
  emitTimeJobs();
  return {};
}

// Only the mode "create" puts the job request line before the text; any other mode sends the text
// unchanged.
core::Result<ChatTurn> App::CreateChat(const std::string& text, const std::string& mode) {
  if (mode == "create") return SendChat(std::string(kCreateJobLine) + "\n" + text);
  return SendChat(text);
}

void App::bindJobMethods(deskshell::Bindings& b) {
  bindMethod(b, "ListTimeJobs", [this] { return ListTimeJobs(); });
  bindMethod(b, "ToggleTimeJob", [this](int64_t id, bool enabled) { return ToggleTimeJob(id, enabled); });
  bindMethod(b, "SettleTimeJob", [this](int64_t id, std::string answer) { return SettleTimeJob(id, answer); });
  bindMethod(b, "DeleteTimeJob", [this](int64_t id) { return DeleteTimeJob(id); });
  bindMethod(b, "CreateChat", [this](std::string text, std::string mode) { return CreateChat(text, mode); });
}

}  // namespace tevako::app
