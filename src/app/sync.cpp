// The pull sync: the site's pages, materials and knowledge documents
// brought from its CMS into the site folder, in three step groups whose
// progress reaches the page as "sync" reports.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "app/store_closer.h"
#include "app/sync.h"
#include "core/json.h"
#include "localfs/errors.h"
#include "localfs/site_records.h"

namespace tevako::app {

// One pull: the login it was started for, read once, and that site's
// client and store.
struct App::SyncRun {
  // A cancellable child of the App's context, so stopping this pull leaves other work running.
  core::Context ctx;
  // Origin and token together identify the login; syncStopped compares both with the session, so a
  // new token at the same origin also counts as a change.
  std::string origin;
  std::string token;
  cms::Client client;
  localfs::Store* store = nullptr;  // borrowed from runSync
  bool siteLeft = false;            // the session no longer names this login
  bool loginDropped = false;        // this pull found the login refused and dropped it
};

namespace {

// A server time that is the zero time point means the server sent none.
std::optional<core::SysTime> serverTime(core::SysTime t) {
  if (t == core::SysTime{}) return std::nullopt;
  return t;
}

// A lock can arrive as the typed error or as the plain code, so both are tested. Callers use this
// to pass over one busy file instead of failing the pull.
bool isLockError(const core::Error& err) {
  return err.as<localfs::LockedError>() != nullptr || err.is(localfs::kErrLocked);
}

TaskStep step(std::string_view name, std::string_view status, std::string detail = "") {
  return {std::string(name), std::string(status), std::move(detail)};
}

// The page group always lists its three steps: those before `at` done,
// `at` itself with `status` and `detail`, those after it pending.
std::vector<TaskStep> pageSteps(size_t at, std::string_view status, std::string detail = "") {
  // With `at` 1, "running" and "0/12", the result is read done, download running with "0/12",
  // align pending.
  const std::string_view names[] = {kStepReadPages, kStepDownloadPages, kStepAlignPages};
  std::vector<TaskStep> out;
  for (size_t i = 0; i < 3; ++i) {
    if (i < at) out.push_back(step(names[i], "done"));
    if (i == at) out.push_back(step(names[i], status, detail));
    if (i > at) out.push_back(step(names[i], "pending"));
  }
  return out;
}

// A name other than the first two counts as the align step.
size_t pageStepIndex(std::string_view name) {
  if (name == kStepReadPages) return 0;
  if (name == kStepDownloadPages) return 1;
  return 2;
}

}  // namespace

std::string toJson(const TaskStep& s) {
  core::json::Writer w;
  w.beginObject();
  w.key("name").string(s.name).key("status").string(s.status).key("detail").string(s.detail);
  w.endObject();
  return w.take();
}

std::string toJson(const SyncReport& r) {
  core::json::Writer w;
  w.beginObject();
  w.key("title").string(r.title);
  w.key("steps").beginArray();
  // Each step is already JSON text, so it is inserted raw; string() would quote it.
  for (const TaskStep& s : r.steps) w.raw(toJson(s));
  w.endArray();
  w.key("done").boolean(r.done).key("failed").boolean(r.failed).key("cancelled").boolean(r.cancelled);
  w.key("current").number(r.current).key("total").number(r.total).key("label").string(r.label);
  w.endObject();
  return w.take();
}

// ---- asking for a pull ----

void App::kickPageSync() {
  session::State s = snapshot();
  if (s.Origin.empty() || s.Token.empty()) return;
  {
    // The test and the setting of syncing_ share one lock, so two kicks at once start one pull. An
    // origin already pulled completely is passed over until resetSync or PullAfterMove clears it.
    std::lock_guard lock(syncMu_);
    if (syncing_ || syncedOrigin_ == s.Origin) return;
    syncing_ = true;
  }
  background().Go([this] { syncPages(); });
}

// Only forgets which origin was pulled; a new pull still needs a kickPageSync after it.
void App::resetSync() {
  std::lock_guard lock(syncMu_);
  syncedOrigin_.clear();
}

void App::PullAfterMove() {
  {
    std::lock_guard lock(syncMu_);
    // The running pull may have listed the pages before the import added its own, so a further
    // pull is noted for syncPages to start when this one ends.
    if (syncing_) {
      resyncAfter_ = true;
      return;
    }
    syncedOrigin_.clear();
  }
  kickPageSync();
}

SyncReport App::SyncProgress() {
  std::lock_guard lock(syncMu_);
  return syncRep_;
}

void App::CancelSync() {
  // The handle is copied under the lock and cancelled outside it, so nothing that the cancellation
  // sets off runs while syncMu_ is held. With no pull running this does nothing.
  std::optional<core::Context> running;
  {
    std::lock_guard lock(syncMu_);
    running = syncCancel_;
  }
  if (running) running->cancel();
}

void App::syncPages() {
  // The result is true only when the pull ended because the session changed its login, not when
  // the operator cancelled or a step failed.
  bool siteLeft = runSync();
  bool again = false;
  {
    std::lock_guard lock(syncMu_);
    // syncing_ has to be false before the kick below, which would otherwise return at once.
    syncing_ = false;
    again = resyncAfter_;
    resyncAfter_ = false;
    // The pull that just ended may have recorded this very origin as done; without clearing it the
    // repeated pull would be skipped.
    if (again) syncedOrigin_.clear();
  }
  // A pull that stopped because the operator moved on to another login
  // pulls that one now: its own kick came while this pull ran and was
  // passed over.
  if (again || siteLeft) kickPageSync();
}

// ---- one pull ----

bool App::runSync() {
  // Read again because the login may have gone between the kick and the start of this background
  // task.
  session::State s = snapshot();
  if (s.Origin.empty() || s.Token.empty()) return false;
  // The origin and token are taken here once: the client, the store and
  // the origin recorded at the end are all this login's, whatever the
  // session names by then.
  SyncRun run{context().withCancel(), s.Origin, s.Token, cms::New(s.Origin, s.Token)};
  {
    std::lock_guard lock(syncMu_);
    // From here CancelSync can reach this pull. The counters are cleared in the same step so that
    // the first report does not show those of the previous pull.
    syncCancel_ = run.ctx;
    syncCur_ = syncTotal_ = 0;
    syncLabel_.clear();
  }
  // Runs on every return, so CancelSync never finds the handle of a finished pull. It refers to
  // run.ctx and therefore must be declared after `run`, which then outlives it.
  struct EndRun {
    App& app;
    const core::Context& ctx;
    ~EndRun() {
      ctx.cancel();
      std::lock_guard lock(app.syncMu_);
      app.syncCancel_.reset();
    }
  } ending{*this, run.ctx};

  emitNamed(kSyncPages, pageSteps(0, "running"), false, false);

  core::Result<std::vector<cms::PageItem>> pages = run.client.ListAllPages(run.ctx);
  if (!pages.ok()) {
    // This comes before failSync because it sets siteLeft or loginDropped, which decide whether
    // the stop is reported as cancelled or as failed.
    std::optional<core::Error> gone = syncLoginGone(run, pages.error());
    failSync(run, kStepReadPages, gone ? gone->message() : pages.error().message());
    return run.siteLeft;
  }

  // The store is opened only once the page list is there, so a failed listing does not touch the
  // site folder. It uses the run's origin, not the session's current one.
  core::Result<localfs::Store> opened = localfs::openOrigin(run.origin, true);
  if (!opened.ok()) {
    failSync(run, kStepDownloadPages, opened.error().message());
    return run.siteLeft;
  }
  localfs::Store store = std::move(opened).value();
  StoreCloser closing{store};
  run.store = &store;

  core::Result<bool> downloaded = downloadPages(run, *pages);
  // downloadPages has already reported its failure or cancellation; a second report here would
  // replace it.
  if (!downloaded.ok()) return run.siteLeft;

  // A last look before the local pages are matched to the server's list, since the login may have
  // changed during the final download.
  if (syncStopped(run)) {
    markCancelled();
    return run.siteLeft;
  }
  emitNamed(kSyncPages, pageSteps(2, "running"), false, false);
  std::vector<localfs::ServerPage> server;
  server.reserve(pages->size());
  for (const cms::PageItem& p : *pages) server.push_back({p.UUID, p.Title, p.Path});
  bool aligned = false;
  core::Status align = store.AlignPages(server, aligned);
  // Sent before the align error is examined: downloaded pages or a partly finished alignment may
  // already have changed what the page should show.
  if (aligned || *downloaded) emit("resources");
  if (!align.ok()) {
    failSync(run, kStepAlignPages, align.error().message());
    return run.siteLeft;
  }
  const std::string count = fmt::format("{}/{}", pages->size(), pages->size());
  emitNamed(kSyncPages,
            {step(kStepReadPages, "done"), step(kStepDownloadPages, "done", count), step(kStepAlignPages, "done")},
            true, false);

  // The groups run in order and each reports its own failure. Leaving here keeps syncedOrigin_
  // unset, so a later kick pulls this site again.
  if (!syncMaterials(run).ok()) return run.siteLeft;
  if (!syncDocuments(run).ok()) return run.siteLeft;

  std::lock_guard lock(syncMu_);
  // Recorded only after all three groups succeeded.
  syncedOrigin_ = run.origin;
  return false;
}

core::Result<bool> App::downloadPages(SyncRun& run, const std::vector<cms::PageItem>& pages) {
  const localfs::Store& store = *run.store;
  const size_t n = pages.size();
  // The counters are set before each report because emitNamed copies them into it.
  noteSync(0, static_cast<int64_t>(n), "");
  emitNamed(kSyncPages, pageSteps(1, "running", fmt::format("0/{}", n)), false, false);
  bool changed = false;
  for (size_t i = 0; i < n; ++i) {
    const cms::PageItem& p = pages[i];
    if (syncStopped(run)) {
      markCancelled();
      // syncStopped returned true, so the context is done and err() holds its reason.
      return *run.ctx.err();
    }
    // The first non-empty of title, path and UUID names the page in the progress text.
    std::string label = !p.Title.empty() ? p.Title : !p.Path.empty() ? p.Path : p.UUID;
    core::Result<bool> fresh = store.PageFresh(p.UUID, serverTime(p.Updated));
    if (!fresh.ok()) {
      failSync(run, kStepDownloadPages, fresh.error().message());
      return fresh.error();
    }
    if (*fresh) {
      // A page whose content is current needs no request but may still have to be moved into the
      // site folder. A locked file is left for another pull and the page still counts as handled.
      core::Result<bool> moved = store.MoveIntoSite(p.UUID);
      if (moved.ok()) {
        changed = changed || *moved;
      } else if (!isLockError(moved.error())) {
        failSync(run, kStepDownloadPages, moved.error().message());
        return moved.error();
      }
    } else {
      core::Result<cms::PageDetail> page = run.client.GetPage(run.ctx, p.UUID);
      if (!page.ok()) {
        // The report shows the login's own text when there is one, while the raw error is
        // returned; runSync looks only at whether the result is ok.
        std::optional<core::Error> gone = syncLoginGone(run, page.error());
        failSync(run, kStepDownloadPages, gone ? gone->message() : page.error().message());
        return page.error();
      }
      // The detail's values win and the list entry fills the gaps. If the detail has no title and
      // the list says "About", "About" is saved; a zero time likewise falls back to the list's.
      core::SysTime updated = page->Updated == core::SysTime{} ? p.Updated : page->Updated;
      const std::string& title = page->Title.empty() ? p.Title : page->Title;
      const std::string& path = page->Path.empty() ? p.Path : page->Path;
      core::Result<bool> saved = store.SaveDownloaded(p.UUID, title, path, page->Content,
                                                      std::optional(page->Meta), serverTime(updated));
      if (!saved.ok()) {
        failSync(run, kStepDownloadPages, saved.error().message());
        return saved.error();
      }
      changed = changed || *saved;
      if (!page->Title.empty()) label = page->Title;
    }
    // The count is one-based: at i = 2 of 12 pages the detail reads "3/12" and the label.
    noteSync(static_cast<int64_t>(i + 1), static_cast<int64_t>(n), label);
    emitNamed(kSyncPages, pageSteps(1, "running", fmt::format("{}/{} {}", i + 1, n, label)), false, false);
  }
  return changed;
}

core::Status App::syncMaterials(SyncRun& run) {
  const localfs::Store& store = *run.store;
  if (syncStopped(run)) {
    markCancelled();
    return *run.ctx.err();
  }
  // Clears the page group's counters, which the next report would otherwise repeat.
  noteSync(0, 0, "");
  emitNamed(kSyncMaterials, {step(kStepReadMaterials, "running")}, false, false);

  core::Result<std::vector<cms::MaterialItem>> list = run.client.ListAllMaterials(run.ctx);
  if (!list.ok()) {
    std::optional<core::Error> gone = syncLoginGone(run, list.error());
    emitNamed(kSyncMaterials, {step(kStepReadMaterials, "failed", gone ? gone->message() : list.error().message())},
              false, true);
    return list.error();
  }
  const size_t n = list->size();
  // Reports the failed step and hands the error back, so a caller can report and return in one
  // statement.
  auto failDownload = [&](const core::Error& err) {
    emitNamed(kSyncMaterials,
              {step(kStepReadMaterials, "done"), step(kStepDownloadMaterials, "failed", err.message())}, false,
              true);
    return err;
  };

  // The UUIDs that AlignNamed is told to keep. Every path that goes on to the next item must add
  // its UUID first, or the alignment would treat that local copy as gone from the server.
  std::vector<std::string> kept;
  // Counts only the bodies fetched, not the position in the list: with 50 materials of which 3 are
  // stale, the running detail ends at 3 and the closing one still says "50/50".
  int64_t downloads = 0;
  for (const cms::MaterialItem& m : *list) {
    if (syncStopped(run)) {
      markCancelled();
      return *run.ctx.err();
    }
    // Sections live on the server only; their links are never removed.
    if (m.Kind == "section") {
      kept.push_back(m.UUID);
      continue;
    }
    core::Result<bool> fresh = store.AssetFresh(localfs::kKindMaterial, m.UUID, serverTime(m.Updated));
    if (!fresh.ok()) return failDownload(fresh.error());
    if (*fresh) {
      kept.push_back(m.UUID);
      continue;
    }
    core::Result<std::pair<std::string, std::string>> body = run.client.MaterialBody(run.ctx, m);
    if (!body.ok()) return failDownload(body.error());
    ++downloads;
    core::Result<std::string> written =
        store.WriteMaterial(m.UUID, m.Kind, body->first, body->second, serverTime(m.Updated));
    if (!written.ok()) {
      // The file is in use, so its old copy stays. It is kept in the list although the new content
      // was not written.
      if (isLockError(written.error())) {
        kept.push_back(m.UUID);
        continue;
      }
      return failDownload(written.error());
    }
    kept.push_back(m.UUID);
    noteSync(downloads, static_cast<int64_t>(n), body->first);
    emitNamed(kSyncMaterials,
              {step(kStepReadMaterials, "done"),
               step(kStepDownloadMaterials, "running", fmt::format("{} {}", downloads, body->first))},
              false, false);
  }

  // When everything was current, the running align step is not shown and the group goes straight
  // to its closing report.
  if (downloads > 0) {
    emitNamed(kSyncMaterials,
              {step(kStepReadMaterials, "done"), step(kStepDownloadMaterials, "done"),
               step(kStepAlignMaterials, "running")},
              false, false);
  }
  bool removed = false;
  // Reached only when the whole list has been walked. An earlier return skips the alignment,
  // because a half-filled `kept` would make materials still on the server look deleted.
  core::Status align = store.AlignNamed(localfs::kKindMaterial, kept, removed);
  if (!align.ok()) {
    emitNamed(kSyncMaterials,
              {step(kStepReadMaterials, "done"), step(kStepDownloadMaterials, "done"),
               step(kStepAlignMaterials, "failed", align.error().message())},
              false, true);
    return align;
  }
  emitNamed(kSyncMaterials,
            {step(kStepReadMaterials, "done"), step(kStepDownloadMaterials, "done", fmt::format("{}/{}", n, n)),
             step(kStepAlignMaterials, "done")},
            true, false);
  emit("resources");
  return {};
}

core::Status App::syncDocuments(SyncRun& run) {
  const localfs::Store& store = *run.store;
  // Works like syncMaterials, but progress follows the position in the list, so current documents
  // count too.
  if (syncStopped(run)) {
    markCancelled();
    return *run.ctx.err();
  }
  noteSync(0, 0, "");
  emitNamed(kSyncDocuments, {step(kStepReadDocuments, "running")}, false, false);

  core::Result<std::vector<cms::DocumentItem>> list = run.client.ListAllDocuments(run.ctx);
  if (!list.ok()) {
    std::optional<core::Error> gone = syncLoginGone(run, list.error());
    emitNamed(kSyncDocuments, {step(kStepReadDocuments, "failed", gone ? gone->message() : list.error().message())},
              false, true);
    return list.error();
  }
  const size_t n = list->size();
  noteSync(0, static_cast<int64_t>(n), "");
  emitNamed(kSyncDocuments,
            {step(kStepReadDocuments, "done"), step(kStepDownloadDocuments, "running", fmt::format("0/{}", n))},
            false, false);
  auto failDownload = [&](const core::Error& err) {
    emitNamed(kSyncDocuments,
              {step(kStepReadDocuments, "done"), step(kStepDownloadDocuments, "failed", err.message())}, false,
              true);
    return err;
  };
  auto progress = [&](std::string detail) {
    emitNamed(kSyncDocuments, {step(kStepReadDocuments, "done"), step(kStepDownloadDocuments, "running", detail)},
              false, false);
  };

  std::vector<std::string> kept;
  for (size_t i = 0; i < n; ++i) {
    const cms::DocumentItem& d = (*list)[i];
    const int64_t at = static_cast<int64_t>(i + 1);
    if (syncStopped(run)) {
      markCancelled();
      return *run.ctx.err();
    }
    core::Result<bool> fresh = store.AssetFresh(localfs::kKindDocument, d.UUID, serverTime(d.Updated));
    if (!fresh.ok()) return failDownload(fresh.error());
    // A document without a name is stored and shown under its UUID.
    const std::string name = d.Name.empty() ? d.UUID : d.Name;
    if (*fresh) {
      kept.push_back(d.UUID);
      noteSync(at, static_cast<int64_t>(n), name);
      // A current document advances the count without its name; a downloaded one adds it, as in
      // "4/9" against "4/9 name".
      progress(fmt::format("{}/{}", at, n));
      continue;
    }
    core::Result<std::string> bytes = run.client.DownloadDocument(run.ctx, d.UUID);
    if (!bytes.ok()) return failDownload(bytes.error());
    core::Result<std::string> written = store.WriteNamed(d.UUID, name, *bytes, serverTime(d.Updated));
    if (!written.ok()) {
      if (isLockError(written.error())) {
        kept.push_back(d.UUID);
        // The counters move on without a report of their own; the next report carries them.
        noteSync(at, static_cast<int64_t>(n), name);
        continue;
      }
      return failDownload(written.error());
    }
    kept.push_back(d.UUID);
    noteSync(at, static_cast<int64_t>(n), name);
    progress(fmt::format("{}/{} {}", at, n, name));
  }

  bool removed = false;
  // As with materials, this needs the complete list in `kept`, so it must stay after the loop.
  core::Status align = store.AlignNamed(localfs::kKindDocument, kept, removed);
  if (!align.ok()) {
    emitNamed(kSyncDocuments,
              {step(kStepReadDocuments, "done"), step(kStepDownloadDocuments, "done"),
               step(kStepAlignDocuments, "failed", align.error().message())},
              false, true);
    return align;
  }
  emitNamed(kSyncDocuments,
            {step(kStepReadDocuments, "done"), step(kStepDownloadDocuments, "done", fmt::format("{}/{}", n, n)),
             step(kStepAlignDocuments, "done")},
            true, false);
  emit("resources");
  return {};
}

// ---- stopping, failing and reporting ----

bool App::syncStopped(SyncRun& run) {
  // A login this pull dropped itself is no move to another one: its
  // failure is reported as such.
  if (!run.ctx.done() && !run.loginDropped) {
    // Compared with a fresh snapshot at each check, which is how a switched login stops a pull
    // without a call to CancelSync. An operator's cancel leaves siteLeft false, so syncPages does
    // not start over for it.
    session::State s = snapshot();
    if (s.Origin != run.origin || s.Token != run.token) {
      run.siteLeft = true;
      run.ctx.cancel();
    }
  }
  return run.ctx.done();
}

std::optional<core::Error> App::syncLoginGone(SyncRun& run, const core::Error& err) {
  // loginGone drops the session's current login; a refusal of a login the
  // session has already left must not drop the one it holds now.
  session::State s = snapshot();
  if (s.Origin != run.origin || s.Token != run.token) {
    // The caller gets no login error here; the cancelled context makes failSync report a
    // cancellation instead.
    run.siteLeft = true;
    run.ctx.cancel();
    return std::nullopt;
  }
  std::optional<core::Error> gone = loginGone(err);
  // loginGone may have changed the session's token, by reopening the session or by clearing it.
  // Without this mark syncStopped would take that for a move to another login and hide the
  // failure.
  if (gone) run.loginDropped = true;
  return gone;
}

void App::failSync(SyncRun& run, std::string_view stepName, std::string_view text) {
  // A request cut off by a cancellation also arrives here as an error; it is shown as cancelled
  // and not logged as a failure.
  if (syncStopped(run)) {
    markCancelled();
    return;
  }
  logStep(run.origin, stepName, text);
  // Always reports in the page group, so the materials and documents groups build their failure
  // reports themselves.
  emitNamed(kSyncPages, pageSteps(pageStepIndex(stepName), "failed", std::string(text)), false, true);
}

// Stores the numbers without telling the page; they go out with the next report.
void App::noteSync(int64_t current, int64_t total, std::string_view label) {
  std::lock_guard lock(syncMu_);
  syncCur_ = current;
  syncTotal_ = total;
  syncLabel_ = std::string(label);
}

void App::markCancelled() {
  SyncReport rep;
  {
    std::lock_guard lock(syncMu_);
    // Starts from the last report so that its title and steps remain visible; only the outcome and
    // the counters change.
    rep = syncRep_;
    rep.done = true;
    rep.cancelled = true;
    rep.failed = false;
    rep.current = syncCur_;
    rep.total = syncTotal_;
    rep.label = syncLabel_;
    syncRep_ = rep;
  }
  // Sent after the lock is released, so a listener that asks for SyncProgress is not blocked. The
  // resources follow because files may have been written before the stop.
  emit("sync", toJson(rep));
  emit("resources");
}

void App::emitNamed(std::string_view title, std::vector<TaskStep> steps, bool done, bool failed) {
  SyncReport rep;
  rep.title = std::string(title);
  rep.steps = std::move(steps);
  rep.done = done;
  rep.failed = failed;
  {
    std::lock_guard lock(syncMu_);
    rep.current = syncCur_;
    rep.total = syncTotal_;
    rep.label = syncLabel_;
    // The stored copy is what SyncProgress answers and what markCancelled builds on, so it is
    // replaced with every report.
    syncRep_ = rep;
  }
  emit("sync", toJson(rep));
}

}  // namespace tevako::app
