// The visitor list and the opened conversation: local rows for the page at
// once, the CMS's visitor groups refreshed behind them (coalesced), and the
// messages of an opened conversation pulled on a queue of their own.
#include <set>

#include "app/app.h"
#include "app/store_closer.h"
#include "app/reception_desk.h"
#include "core/text.h"
#include "localfs/errors.h"
#include "reception/claims.h"
#include "reception/cms_pull.h"
#include "reception/store.h"

namespace tevako::app {

namespace {

using reception::ReceptionView;

constexpr int64_t kListRows = 80;
constexpr int64_t kSliceMax = 200;
constexpr size_t kByUUIDsMax = 100;

// The client is captured by copy, so the returned function does not depend on the caller's object
// staying alive.
reception::ReceptionHTTP httpOf(const cms::Client& c) {
  return [c](const core::Context& ctx, std::string_view path) { return c.Fetch(ctx, path); };
}

}  // namespace

// Builds the desk on first use, once even when several threads arrive together. The queues'
// callbacks come back through App, so rx_ is assigned only after both queues exist, and no work
// may be queued while the desk is being built.
ReceptionDesk& App::rx() {
  std::call_once(rxOnce_, [this] {
    auto d = std::make_shared<ReceptionDesk>();
    d->pull = std::make_unique<reception::UuidQueue>([this](const std::string& u) { runPull(u); });
    d->intent = std::make_unique<reception::UuidQueue>([this](const std::string& u) { runIntent(u); });
    rx_ = std::move(d);
  });
  return *rx_;
}

// The seams are read elsewhere without a lock, so they must be set before the link is started or a
// queue gets work.
void App::setReceptionSeams(ReceptionSeams seams) { rx().seams = std::move(seams); }

// Hands out an open store that the caller has to close; the callers here do so through
// StoreCloser. It is also where a missing login becomes an error.
core::Result<localfs::Store> App::receptionFiles() {
  session::State s = snapshot();
  if (core::text::trim(s.Origin).empty()) return core::Error(errNotLoggedIn);
  return localfs::openOrigin(s.Origin, false);
}

core::Result<std::vector<ReceptionView>> App::receptionList(std::string_view filter, int64_t limit, int64_t offset,
                                                            const localfs::Store& store) {
  auto rows = reception::ListReceptionPage(store, filter, limit, offset);
  if (!rows.ok()) return std::move(rows).error();
  const std::string token = snapshot().Token;
  std::vector<ReceptionView> out;
  out.reserve(rows->size());
  for (const auto& v : *rows) out.push_back(reception::receptionViewOfToken(token, v));
  return out;
}

core::Result<std::vector<ReceptionView>> App::RefreshReception() {
  core::Result<localfs::Store> store = receptionFiles();
  if (!store.ok()) {
    // The refresh is started even when the local store cannot be opened.
    kickReceptionRefresh();
    return std::move(store).error();
  }
  StoreCloser closer{*store};
  // The local rows are read before the refresh starts, so the page gets an answer without waiting
  // for the network. Newer rows follow as a "reception" event.
  auto rows = receptionList("", kListRows, 0, *store);
  kickReceptionRefresh();
  return rows;
}

core::Result<std::vector<ReceptionView>> App::ListReception(const std::string& filter) {
  return ListReceptionSlice(filter, 0, kListRows);
}

core::Result<std::vector<ReceptionView>> App::ListReceptionSlice(const std::string& filter, int64_t offset,
                                                                 int64_t limit) {
  // A limit out of range falls back to the default instead of the nearest bound: 200 is kept, 201
  // and 0 both become 80.
  if (limit < 1 || limit > kSliceMax) limit = kListRows;
  if (offset < 0) offset = 0;
  core::Result<localfs::Store> store = receptionFiles();
  if (!store.ok()) return std::move(store).error();
  StoreCloser closer{*store};
  return receptionList(filter, limit, offset, *store);
}

core::Result<std::vector<ReceptionView>> App::ListReceptionByUUIDs(const std::vector<std::string>& uuids) {
  core::Result<localfs::Store> store = receptionFiles();
  if (!store.ok()) return std::move(store).error();
  StoreCloser closer{*store};
  const std::string token = snapshot().Token;
  std::vector<ReceptionView> out;
  std::set<std::string> seen;
  // The cap counts positions in the request, so empty and repeated uuids use it up too.
  for (size_t i = 0; i < uuids.size() && i < kByUUIDsMax; ++i) {
    const std::string& u = uuids[i];
    // insert() reports false for a uuid already seen. The result keeps the order in which the
    // uuids first appear.
    if (u.empty() || !seen.insert(u).second) continue;
    auto v = reception::GetReception(*store, u);
    if (!v.ok()) {
      // A uuid without a row is left out; any other store error fails the whole call.
      if (v.error().is(localfs::kErrNoRows)) continue;
      return std::move(v).error();
    }
    out.push_back(reception::receptionViewOfToken(token, *v));
  }
  return out;
}

core::Result<std::vector<std::string>> App::SearchReception(const std::string& query) {
  core::Result<localfs::Store> store = receptionFiles();
  if (!store.ok()) return std::move(store).error();
  StoreCloser closer{*store};
  return reception::SearchReception(*store, query);
}

core::Result<reception::ReceptionDetail> App::OpenReception(const std::string& uuid) {
  auto d = openReceptionLocal(uuid);
  // Pulls only after the local open succeeded. The page has its stored messages by then, and the
  // pulled ones arrive later as a "reception-msg" event.
  if (d.ok()) kickReceptionPull(uuid);
  return d;
}

core::Result<reception::ReceptionDetail> App::OpenReceptionQuiet(const std::string& uuid) {
  return openReceptionLocal(uuid);
}

// ---- the coalesced refresh ----

void App::kickReceptionRefresh() {
  // rx() is called first to make sure the desk exists; the comma then copies the shared pointer
  // for the job.
  std::shared_ptr<ReceptionDesk> desk = (rx(), rx_);
  {
    std::lock_guard lock(desk->refreshMu);
    if (desk->refreshRunning) {
      // Further kicks during a run only set this flag, so three of them cause one more pass, not
      // three.
      desk->refreshPending = true;
      return;
    }
    desk->refreshRunning = true;
  }
  const std::string origin = snapshot().Origin;
  // The job keeps the desk alive: it may still run while App goes away.
  background().Go([this, desk, origin] {
    for (;;) {
      auto rows = refreshReception();
      // The fetch may outlast a change of site, and rows of the old site must not reach the page
      // of the new one.
      if (rows.ok() && shell() && snapshot().Origin == origin) emit("reception", reception::toJson(*rows));
      std::lock_guard lock(desk->refreshMu);
      // Tested under the same lock that kicks take. A kick either sets the flag in time to be seen
      // here or finds refreshRunning false and starts a job of its own; none falls between the
      // two.
      if (desk->refreshPending && snapshot().Origin == origin) {
        desk->refreshPending = false;
        continue;
      }
      desk->refreshRunning = false;
      desk->refreshPending = false;
      return;
    }
  });
}

core::Result<std::vector<ReceptionView>> App::refreshReception() {
  core::Result<localfs::Store> store = receptionFiles();
  if (!store.ok()) return std::move(store).error();
  StoreCloser closer{*store};
  core::Result<cms::Client> cl = client();
  // Without a usable client the stored rows are the answer, not an error.
  if (!cl.ok()) return receptionList("", kListRows, 0, *store);
  auto batches = reception::fetchVisitorGroups(context(), httpOf(*cl));
  if (!batches.ok()) {
    auto local = receptionList("", kListRows, 0, *store);
    // A failed fetch is reported only when there is nothing local to show in its place.
    if (!local.ok() || local->empty()) return std::move(batches).error();
    return local;
  }
  // The fetched groups are stored and the list is read back from the store, so this result has the
  // same form and order as a plain local listing.
  if (core::Status s = reception::upsertVisitorGroups(*store, *batches); !s.ok()) return std::move(s).error();
  return receptionList("", kListRows, 0, *store);
}

// ---- the message pull queue ----

void App::kickReceptionPull(const std::string& uuid) {
  if (uuid.empty()) return;
  rx().pull->enqueue({uuid});
}

void App::runPull(const std::string& uuid) {
  core::Result<localfs::Store> store = receptionFiles();
  if (!store.ok()) return;
  StoreCloser closer{*store};
  // A failed pull ends quietly and queues no intent; the page keeps the messages it already has.
  if (!pullReceptionMessages(uuid, *store).ok()) return;
  emitReceptionMessages(uuid, *store);
  enqueueReceptionIntent({uuid});
}

core::Status App::pullReceptionMessages(const std::string& uuid, const localfs::Store& store) {
  core::Result<cms::Client> cl = client();
  if (!cl.ok()) return std::move(cl).error();
  return reception::pullReceptionMessages(context(), httpOf(*cl), store, uuid);
}

// ---- opening a conversation ----

core::Result<reception::ReceptionDetail> App::openReceptionLocal(const std::string& uuid) {
  core::Result<localfs::Store> store = receptionFiles();
  if (!store.ok()) return std::move(store).error();
  StoreCloser closer{*store};
  auto v = reception::GetReception(*store, uuid);
  if (!v.ok()) {
    // When the visitor cannot be read, a bare row with the uuid as its name is written and read
    // again, so a conversation not yet in the store can still be opened.
    reception::ReceptionVisitor bare;
    bare.UUID = uuid;
    bare.Name = uuid;
    (void)reception::UpsertReception(*store, bare);
    v = reception::GetReception(*store, uuid);
    if (!v.ok()) return std::move(v).error();
  }
  auto msgs = reception::ListReceptionMessages(*store, uuid);
  if (!msgs.ok()) return std::move(msgs).error();
  (void)reception::MarkReceptionRead(*store, uuid);
  // `v` was read before the row was marked read, so the copy is corrected by hand before it goes
  // into the returned detail.
  v->Unread = 0;
  // Counted after the mark, so the published total no longer includes this conversation.
  if (auto total = reception::ReceptionUnread(*store); total.ok()) publishReceptionUnread(*total);
  // The read mark goes by the visitor's group; a visitor without one is
  // its own group "v:<uuid>". Without a link the mark is simply not sent.
  std::string key(core::text::trim(v->GroupKey));
  if (key.empty()) key = "v:" + uuid;
  core::json::OrderedJson payload = {{"key", key}};
  (void)sendAdminWS("mark_read", payload);
  emitReceptionRow(uuid, *store);
  reception::ReceptionDetail d;
  d.visitor = reception::receptionViewOfToken(snapshot().Token, *v);
  d.messages = std::move(*msgs);
  return d;
}

}  // namespace tevako::app
