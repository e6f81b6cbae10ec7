// The admin live link: one WebSocket to the current site's CMS, held by a
// reconnecting loop with back-off, pinged every 25 s, its incoming messages
// handled one at a time on the reader's thread.
#include "app/reception_link.h"
#include "app/store_closer.h"

#include <condition_variable>

#include "app/app.h"
#include "app/reception_desk.h"
#include "core/text.h"
#include "httpx/url.h"
#include "reception/claims.h"
#include "reception/readers.h"
#include "reception/store.h"

namespace tevako::app {

namespace {

using core::json::Value;

// Works in place and resumes the search behind the text just inserted, so a replacement that
// contains `what` is not replaced again. Turning "a" into "aa" in "aba" gives "aaba", resumes at
// 2, finds the last "a" at 3 and ends with "aabaa".
void replaceEvery(std::string& s, std::string_view what, std::string_view with) {
  // An empty `what` matches at every position, so with a non-empty `with` the string would grow as
  // fast as the search advances and the loop would not end.
  if (what.empty()) return;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) {
    s.replace(at, what.size(), with);
  }
}

std::string replaceFirst(std::string s, std::string_view what, std::string_view with) {
  if (size_t at = s.find(what); at != std::string::npos) s.replace(at, what.size(), with);
  return s;
}

// One write of the link, under the link lock for its whole length, so
// pings, replies and read marks never interleave on the wire.
core::Status writeAdminConn(ReceptionDesk& d, const std::shared_ptr<wsclient::Conn>& conn, std::string_view bytes) {
  // linkMu is not recursive, so a caller must have released it before coming here.
  std::lock_guard lock(d.linkMu);
  if (!conn) return errString(kAdminLinkNotReady);
  return conn->writeText(bytes, kAdminWriteDeadline);
}

}  // namespace

// The token travels in the URL itself, which is why errors from a dial with this URL pass through
// redactError before they are returned.
std::string adminWSURL(std::string_view origin, std::string_view token) {
  std::string u = replaceFirst(std::string(origin), "https://", "wss://");
  u = replaceFirst(std::move(u), "http://", "ws://");
  return u + "/api/ws/admin?token=" + httpx::queryEscape(token);
}

std::string redactToken(std::string_view text, std::string_view token) {
  std::string out(text);
  // A token made only of blanks would otherwise turn the ordinary spaces of the message into
  // "***".
  if (core::text::trim(token).empty()) return out;
  replaceEvery(out, token, "***");
  // The URL carries the escaped form, which the first pass misses when the two differ: a token
  // "a+b" stands there as "a%2Bb".
  const std::string escaped = httpx::queryEscape(token);
  if (escaped != token) replaceEvery(out, escaped, "***");
  return out;
}

core::Error redactError(const core::Error& err, std::string_view token) {
  const std::string text = redactToken(err.message(), token);
  // An untouched text returns the original error object; only a changed one is rebuilt, from its
  // kind and the new text.
  if (text == err.message()) return err;
  if (const core::ErrorKind* k = err.kind()) return core::Error(*k, text);
  return core::Error(text);
}

core::Status sendReceptionOnce(std::string_view origin, std::string_view token,
                               const core::json::OrderedJson& payload, const wsclient::Options& options) {
  wsclient::Options opts = options;
  opts.handshakeTimeout = kReplyHandshake;
  // The background context ties this dial to nothing that stopLink cancels, so restarting the
  // admin link does not cut off a reply being sent.
  auto conn = wsclient::Conn::dial(core::Context::background(), adminWSURL(origin, token), opts);
  if (!conn.ok()) return redactError(conn.error(), token);
  core::json::OrderedJson env = {{"type", "im_from_admin"}, {"payload", payload}};
  // Bounded like the handshake, so a stalled peer cannot hold a worker
  // thread for ever.
  core::Status w = (*conn)->writeText(core::json::write(env), kReplyHandshake);
  (*conn)->close();
  // The write's result is looked at only after the close, so the connection is closed on success
  // and on failure alike.
  if (!w.ok()) return redactError(w.error(), token);
  return {};
}

// ---- the link's life ----

ReceptionDesk::~ReceptionDesk() {
  // Must come before the joins: a loop thread ends only once its context is cancelled.
  stopLink();
  std::vector<Loop> all;
  {
    std::lock_guard lock(loopsMu);
    // The threads are moved out under the lock and joined without it.
    all.swap(loops);
  }
  for (Loop& l : all) {
    if (l.thread.joinable()) l.thread.join();
  }
  // The queues' threads finish their current uuid and drain before the
  // rest of the desk goes.
  pull.reset();
  // Pull goes before intent because runPull ends by queueing an intent for the same uuid, so the
  // intent queue has to exist until the pull queue has drained. The link loops, whose visitor
  // messages queue intents too, were joined above.
  intent.reset();
}

// Takes the record out under linkMu and ends it outside the lock. A second call finds both fields
// empty and does nothing. Since writes hold linkMu, this can wait for a write in progress, up to
// its deadline.
void ReceptionDesk::stopLink() {
  std::optional<core::Context> ctx;
  std::shared_ptr<wsclient::Conn> conn;
  {
    std::lock_guard lock(linkMu);
    ctx.swap(linkCtx);
    conn.swap(linkConn);
  }
  // Cancelled before the close, so that a loop woken by the closed connection already sees its
  // context done and leaves without logging an error or waiting to reconnect.
  if (ctx) ctx->cancel();
  if (conn) conn->close();
}

void App::stopAdminWS() { rx().stopLink(); }

void App::kickAdminWS() {
  // Stops the old link before looking at the login, so a kick without an origin or token leaves no
  // link running.
  stopAdminWS();
  session::State s = snapshot();
  if (s.Origin.empty() || s.Token.empty()) return;
  ReceptionDesk& d = rx();
  core::Context ctx = core::Context::background().withCancel();
  {
    std::lock_guard lock(d.linkMu);
    // A kick that raced this one: its loop goes, this one stays.
    if (d.linkCtx) d.linkCtx->cancel();
    d.linkCtx = ctx;
  }
  std::lock_guard lock(d.loopsMu);
  // Loops that ended are joined here, so threads do not pile up.
  std::erase_if(d.loops, [](ReceptionDesk::Loop& l) {
    // `done` is set as the thread's last step, so the join below waits only for the thread to
    // exit. A cancelled loop that is still winding down stays in the list for a later kick or the
    // destructor.
    if (!l.done->load()) return false;
    l.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The thread gets its own copies of origin and token. It serves this one login, and loopAdminWS
  // compares the copies with the current session to notice a change.
  std::thread t([this, ctx, origin = s.Origin, token = s.Token, done] {
    loopAdminWS(ctx, origin, token);
    done->store(true);
  });
  d.loops.push_back({std::move(t), done});
}

void App::loopAdminWS(core::Context ctx, std::string origin, std::string token) {
  ReceptionDesk& d = rx();
  // The wait belongs to the whole life of this loop: 16000 is still below 20000 and doubles to
  // 32000, which then stays. A new kick begins again with the first wait.
  std::chrono::milliseconds wait = kAdminFirstWait;
  for (;;) {
    if (ctx.done()) return;
    session::State s = snapshot();
    // A loop left over from an earlier login ends here by itself.
    if (s.Origin != origin || s.Token != token || token.empty()) return;
    // Blocks for as long as the connection lasts, so each turn of this loop is one connection or
    // one failed dial.
    core::Status held = holdAdminWS(ctx, origin, token);
    // Checked before the log line, so a link that was stopped on purpose is not reported as a
    // failure.
    if (ctx.done()) return;
    if (!held.ok()) logStep(origin, "接待长连", redactToken(held.error().message(), token));
    bool waited = d.seams.wait ? d.seams.wait(ctx, wait) : ctx.sleepFor(wait);
    if (!waited) return;
    if (wait < kAdminBackoffDoubleBelow) wait *= 2;
  }
}

// Dials, registers the connection for sendAdminWS, then splits the work: a reader thread handles
// incoming messages while this thread sleeps until the next ping is due, the reader fails or the
// context ends. It returns only after the reader has been joined, because the reader uses this
// frame's locals by reference.
core::Status App::holdAdminWS(const core::Context& ctx, const std::string& origin, const std::string& token) {
  ReceptionDesk& d = rx();
  wsclient::Options opts = d.seams.ws;
  opts.handshakeTimeout = kAdminHandshake;
  auto dialed = wsclient::Conn::dial(ctx, adminWSURL(origin, token), opts);
  if (!dialed.ok()) return redactError(dialed.error(), token);
  std::shared_ptr<wsclient::Conn> conn(std::move(*dialed));
  {
    std::lock_guard lock(d.linkMu);
    // The dial can take seconds, and the link may have been stopped meanwhile; such a connection
    // must not be registered. A cancel that comes just after this check is caught by the wait loop
    // below.
    if (ctx.done()) {
      conn->close();
      return *ctx.err();
    }
    if (d.linkConn) d.linkConn->close();
    d.linkConn = conn;
  }

  std::mutex mu;
  std::condition_variable cv;
  std::optional<core::Error> readErr;  // guarded by mu
  std::thread reader([&] {
    for (;;) {
      core::Result<std::string> m = conn->read();
      if (!m.ok()) {
        std::lock_guard lock(mu);
        readErr = std::move(m).error();
        cv.notify_all();
        return;
      }
      // Runs on the reader thread, so the next message is not read until this one is handled, and
      // the join at the end waits for a handler still at work.
      handleAdminWSMessage(*m);
    }
  });
  core::Context::Registration reg = ctx.onDone([&] {
    // Taking `mu` before the notify closes the gap between the waiter's check of its condition and
    // its going to sleep. Without it a cancel could go unnoticed until the next ping was due.
    std::lock_guard lock(mu);
    cv.notify_all();
  });

  core::Status out;
  const std::chrono::milliseconds every = d.seams.pingEvery;
  for (;;) {
    std::unique_lock lock(mu);
    // False means the interval passed with neither a read error nor a cancel, so a ping is due.
    // The first ping therefore goes out one full interval after the dial.
    bool woke = cv.wait_for(lock, every, [&] { return readErr.has_value() || ctx.done(); });
    if (readErr) {
      out = redactError(*readErr, token);
      break;
    }
    if (woke && ctx.done()) {
      out = *ctx.err();
      break;
    }
    // Released before the write, which may take up to its deadline, so that the reader can store
    // an error meanwhile.
    lock.unlock();
    if (core::Status w = writeAdminConn(d, conn, R"({"type":"ping"})"); !w.ok()) {
      out = redactError(w.error(), token);
      break;
    }
  }
  {
    std::lock_guard lock(d.linkMu);
    // A newer loop may already have registered its own connection; only this one's entry is
    // cleared.
    if (d.linkConn == conn) d.linkConn.reset();
  }
  // The close has to precede the join: on a quiet link the reader sits in read(), and the close is
  // what ends that.
  conn->close();
  reader.join();
  return out;
}

core::Status App::sendAdminWS(std::string_view type, const core::json::OrderedJson& payload) {
  ReceptionDesk& d = rx();
  std::shared_ptr<wsclient::Conn> conn;
  {
    std::lock_guard lock(d.linkMu);
    // Copied out because writeAdminConn takes linkMu itself. The shared pointer keeps the
    // connection object alive even if the link is stopped between the two locks.
    conn = d.linkConn;
  }
  if (!conn) return errString(kAdminLinkNotReady);
  core::json::OrderedJson env = {{"type", type}, {"payload", payload}};
  core::Status w = writeAdminConn(d, conn, core::json::write(env));
  if (!w.ok()) return redactError(w.error(), snapshot().Token);
  return w;
}

// ---- incoming messages ----

void App::handleAdminWSMessage(std::string_view bytes) {
  core::Result<Value> env = core::json::parseValue(bytes);
  // Text that does not parse or is not an object is dropped, as are types not named below; the
  // link stays up.
  if (!env.ok() || !env->isObject()) return;
  const std::string type = reception::jsonText(env->find("type"));
  const Value* p = env->find("payload");
  const Value payload = p ? *p : Value();
  if (type == "im_from_visitor") {
    onVisitorIM(payload);
  } else if (type == "conversation_updated") {
    onConversationUpdated(payload);
  } else if (type == "handler_updated") {
    onHandlerUpdated(payload);
  }
}

void App::onVisitorIM(const Value& payload) {
  reception::APIMessage m = reception::decodeWSVisitMessage(payload);
  // The operator's own replies, AI and staff messages come back too.
  if (!reception::receptionIMIsVisitor(m.role)) return;
  core::Result<localfs::Store> store = receptionFiles();
  if (!store.ok()) {
    // Without a store the message cannot be kept or matched to a visitor, but the operator is
    // still alerted under the general name.
    alertReception("官网访客", m.content, "im");
    return;
  }
  StoreCloser closer{*store};
  std::string uuid = m.visitor_uuid;
  // Some messages may carry only the numeric visitor id. If the lookup finds no uuid either,
  // nothing is stored and only the alert at the end is raised.
  if (uuid.empty() && m.visitor_id != 0) uuid = reception::ReceptionUUIDByVID(*store, m.visitor_id);
  std::string name = "官网访客";
  if (!uuid.empty()) {
    (void)reception::saveReceptionAPIMessage(*store, uuid, m);
    (void)reception::AddReceptionUnread(*store, uuid, 1);
    // Read back after the writes, so the flag and the name tested below are the stored ones.
    auto v = reception::GetReception(*store, uuid);
    if (v.ok() && v->Invalid) {
      // An invalid visitor's message is kept, but raises nothing.
      emitReceptionRow(uuid, *store);
      return;
    }
    if (v.ok() && !v->Name.empty()) name = v->Name;
    emitReceptionRow(uuid, *store);
    emitReceptionMessages(uuid, *store);
    enqueueReceptionIntent({uuid});
  }
  alertReception(name, m.content, "im:" + uuid);
}

void App::onConversationUpdated(const Value& payload) {
  const Value* group = reception::jsonField(&payload, "group");
  if (!group || group->isNull()) return;
  std::vector<reception::ReceptionVisitor> rows = reception::visitorsFromGroup(*group);
  if (rows.empty()) return;
  core::Result<localfs::Store> store = receptionFiles();
  if (!store.ok()) return;
  StoreCloser closer{*store};
  bool grew = false;
  std::string name;
  for (const reception::ReceptionVisitor& row : rows) {
    // Read before the upsert overwrites the row; the old unread count is needed to tell whether it
    // grew.
    auto before = reception::GetReception(*store, row.UUID);
    (void)reception::UpsertReception(*store, row);
    if (before.ok() && before->Invalid) continue;
    emitReceptionRow(row.UUID, *store);
    // A visitor not stored before counts from 0, so a first row with 2 unread alerts, while a
    // change from 3 to 1 does not.
    const int64_t was = before.ok() ? before->Unread : 0;
    if (row.Unread > was) {
      grew = true;
      if (!row.Name.empty()) name = row.Name;
    }
  }
  // One alert covers the whole update. It names the last visitor with a name whose count grew and
  // is keyed by the first row's uuid.
  if (grew) alertReception(name.empty() ? "官网访客" : name, "有新的访客消息", rows.front().UUID);
}

void App::onHandlerUpdated(const Value& payload) {
  if (!payload.isObject()) return;
  core::Result<localfs::Store> store = receptionFiles();
  if (!store.ok()) return;
  StoreCloser closer{*store};
  const Value* group = payload.find("group");
  // The update comes in two shapes: with a group its visitors are stored and shown row by row;
  // without one, only the handler fields are set for the group `key`.
  const bool hasGroup = group && !group->isNull() && reception::jsonText(group) != "";
  if (hasGroup) {
    for (const reception::ReceptionVisitor& row : reception::visitorsFromGroup(*group)) {
      (void)reception::UpsertReception(*store, row);
      emitReceptionRow(row.UUID, *store);
    }
    return;
  }
  const std::string key(core::text::trim(reception::jsonText(payload.find("key"))));
  if (key.empty()) return;
  (void)reception::SetReceptionHandlerByGroup(*store, key, reception::jsonUint(payload.find("handler_id")),
                                              reception::jsonText(payload.find("handler_bridge_sub")),
                                              reception::jsonText(payload.find("handler_display")));
  // The change goes by group and may touch several rows, so the page gets the list instead of a
  // single row.
  emitReceptionList();
}

// ---- emitters ----

void App::emitReceptionList() {
  if (!shell()) return;
  core::Result<localfs::Store> store = receptionFiles();
  if (!store.ok()) return;
  StoreCloser closer{*store};
  auto rows = receptionList("", 80, 0, *store);
  if (rows.ok()) emit("reception", reception::toJson(*rows));
}

// Sends the row as the store holds it, so callers write their change first and then call this.
void App::emitReceptionRow(std::string_view uuid, const localfs::Store& store) {
  if (!shell() || uuid.empty()) return;
  auto v = reception::GetReception(store, uuid);
  if (!v.ok()) return;
  emit("reception-row", reception::toJson(reception::receptionViewOfToken(snapshot().Token, *v)));
}

void App::emitReceptionMessages(std::string_view uuid, const localfs::Store& store) {
  if (!shell() || uuid.empty()) return;
  auto msgs = reception::ListReceptionMessages(store, uuid);
  if (!msgs.ok()) return;
  core::json::Writer w;
  // The messages are already serialised JSON, so they go in raw; as a string they would be quoted
  // a second time.
  w.beginObject().key("uuid").string(uuid).key("messages").raw(reception::toJson(*msgs)).endObject();
  emit("reception-msg", w.take());
}

}  // namespace tevako::app
