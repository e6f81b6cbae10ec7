/*
 * Keeps each site's visitors and messages in an SQLite file in the site folder, with the open
 * connections in a pool shared by all threads. An operation takes a lease, which opens and
 * migrates the file on first use and holds that database's mutex until the operation ends; errors
 * are wrapped with the action and the path. UpsertReception brings in the CMS's facts, while
 * narrower setters save the operator's and the model's. The mutex is not recursive, so a function
 * holding a lease must not call another that takes one for the same site.
 */
#include "reception/store.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/sqlite.h"
#include "core/text.h"
#include "localfs/errors.h"
#include "localfs/reception_hook.h"

namespace tevako::reception {

namespace {

namespace sql = core::sqlite;

// One pooled database. Its mutex makes each operation's statements run
// together, so that "no row changed, insert one" and the echo replacement
// see no other thread's statements in between.
struct Handle {
  std::mutex mu;
  sql::Db db;
  // Names the file in the messages of Lease::fail.
  std::string path;
};

std::mutex poolMu;  // guards pool; held across a first open
std::map<std::string, std::shared_ptr<Handle>>& pool() {
  // Allocated once and never deleted, so the map stays usable while other static objects are
  // destroyed at exit.
  static auto* p = new std::map<std::string, std::shared_ptr<Handle>>();
  return *p;
}

// The text is also the pool's key and is not normalized here, so opening and closing a site must
// use the same spelling of its folder.
std::string dbPath(const std::string& siteFolder) {
  return (std::filesystem::path(siteFolder) / kReceptionFile).string();
}

// These statements leave existing tables as they are, which is why later columns need the
// migrations. The UNIQUE pair is what the ON CONFLICT clause of AddReceptionMessage refers to.
// AUTOINCREMENT never hands out the id of a deleted row again, so a higher id means a later
// insert; the echo replacement and the intent marks depend on that.
constexpr std::string_view kCreate = R"sql(
CREATE TABLE IF NOT EXISTS visitors (
  uuid TEXT PRIMARY KEY,
  name TEXT,
  ip TEXT,
  ua TEXT,
  online INTEGER,
  has_chat INTEGER,
  last_active TEXT,
  note TEXT,
  unread INTEGER,
  intent TEXT,
  intent_msg INTEGER,
  taken INTEGER
);
CREATE TABLE IF NOT EXISTS messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  visitor_uuid TEXT,
  remote_id TEXT,
  role TEXT,
  kind TEXT,
  content TEXT,
  at TEXT,
  UNIQUE(visitor_uuid, remote_id)
);
)sql";

// Columns added over time, in the order they were added; on a new file the
// first and third repeat columns of the create statements.
constexpr std::string_view kMigrations[] = {
    "ALTER TABLE visitors ADD COLUMN intent_msg INTEGER",
    "ALTER TABLE visitors ADD COLUMN starred INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE messages ADD COLUMN kind TEXT",
    "ALTER TABLE visitors ADD COLUMN user_uuid TEXT",
    "ALTER TABLE visitors ADD COLUMN vid INTEGER",
    "ALTER TABLE visitors ADD COLUMN intent_fp TEXT",
    "ALTER TABLE visitors ADD COLUMN invalid INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE visitors ADD COLUMN group_key TEXT",
    "ALTER TABLE visitors ADD COLUMN handler_id INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE visitors ADD COLUMN handler_bridge_sub TEXT",
    "ALTER TABLE visitors ADD COLUMN handler_display TEXT",
};

// The first index covers the column by which messages are looked up for a visitor, the second the
// column by which visitor pages are sorted.
constexpr std::string_view kIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_messages_visitor ON messages(visitor_uuid);
CREATE INDEX IF NOT EXISTS idx_visitors_active ON visitors(last_active);
)sql";

// Returns the pooled handle of a site. On the first call it opens the file, creates the tables,
// migrates and indexes, and pools the handle only after all of these worked.
core::Result<std::shared_ptr<Handle>> receptionDB(const std::string& siteFolder) {
  static std::once_flag hook;
  // Hands localfs the close function once per process, before the first handle is pooled.
  std::call_once(hook, [] { localfs::setCloseReceptionDB(closeReceptionDB); });

  const std::string path = dbPath(siteFolder);
  // SQLite can create a missing database file but not a missing folder, so the folder comes first.
  if (auto st = core::makeDirs(siteFolder); !st.ok()) {
    return st.error().wrap("opening " + path + ": ");
  }
  // Held until the return, so two first calls for one site cannot both open and migrate its file.
  // Calls for other sites wait during that time too.
  std::lock_guard lk(poolMu);
  if (auto it = pool().find(path); it != pool().end()) return it->second;

  auto db = sql::Db::open(path, sql::OpenOptions{});
  if (!db.ok()) return db.error().wrap("opening " + path + ": ");
  if (auto st = db->exec(kCreate); !st.ok()) {
    (void)db->close();
    return st.error().wrap("creating the tables of " + path + ": ");
  }
  // A migration's one expected failure is its column being there already;
  // any other failure is the file's trouble and fails the open (nothing is
  // pooled, so the next call tries again).
  for (std::string_view m : kMigrations) {
    auto st = db->exec(m);
    // No schema version is stored, so the statements run at each open; on an up-to-date file each
    // of them fails with this message and is passed over.
    if (!st.ok() && st.error().message().find("duplicate column name") == std::string::npos) {
      (void)db->close();
      return st.error().wrap("migrating " + path + ": ");
    }
  }
  if (auto st = db->exec(kIndexes); !st.ok()) {
    (void)db->close();
    return st.error().wrap("indexing " + path + ": ");
  }
  auto h = std::make_shared<Handle>();
  h->db = std::move(*db);
  h->path = path;
  pool()[path] = h;
  return h;
}

// The site's database, locked for one operation.
struct Lease {
  // Declared before lk and therefore destroyed after it: the mutex lives inside the handle and has
  // to be unlocked before the last reference may free it.
  std::shared_ptr<Handle> h;
  std::unique_lock<std::mutex> lk;
  sql::Db& db() { return h->db; }
  core::Error fail(const core::Error& e, std::string_view what) const {
    return e.wrap(fmt::format("{} in {}: ", what, h->path));
  }
};

// Waits until no other operation holds the site's database. Callers keep the lease in a local
// declared before their statements, so the statements are destroyed while the lock is still held.
core::Result<Lease> lease(const localfs::Store& store) {
  TEVAKO_ASSIGN_OR_RETURN(auto h, receptionDB(store.Root));
  Lease l{h, std::unique_lock<std::mutex>(h->mu)};
  return l;
}

// The counterpart of bit: only 1 reads as true.
bool flag(int64_t v) { return v == 1; }
int64_t bit(bool b) { return b ? 1 : 0; }
std::string trimmed(std::string_view s) { return std::string(core::text::trim(s)); }

std::string now() { return core::formatRFC3339Local(core::systemClock().now()); }

constexpr std::string_view kNotInvalid = "COALESCE(invalid,0) = 0";
// Refers to the outer row as visitors.uuid, so it fits only a query that selects from visitors
// without an alias.
constexpr std::string_view kHasMessage =
    "EXISTS (SELECT 1 FROM messages m WHERE m.visitor_uuid = visitors.uuid)";

// The order of these columns is a contract with readVisitor, which reads them by position; a new
// column goes to the same place in both. With computedHasChat a visitor with stored messages
// counts as having a chat even when its own flag is not set. The COALESCE calls give empty text or
// 0 for columns that a row has never had filled.
std::string visitorColumns(bool computedHasChat) {
  const std::string hasChat = computedHasChat
                                  ? fmt::format("CASE WHEN has_chat = 1 OR {} THEN 1 ELSE 0 END", kHasMessage)
                                  : std::string("COALESCE(has_chat,0)");
  return "uuid, COALESCE(name,''), COALESCE(ip,''), COALESCE(ua,''), COALESCE(online,0), " + hasChat +
         ", COALESCE(last_active,''), COALESCE(note,''), COALESCE(unread,0), COALESCE(intent,''),"
         " COALESCE(taken,0), COALESCE(starred,0), COALESCE(invalid,0), COALESCE(user_uuid,''),"
         " COALESCE(vid,0), COALESCE(group_key,''), COALESCE(handler_id,0),"
         " COALESCE(handler_bridge_sub,''), COALESCE(handler_display,'')";
}

// The numbers are positions in visitorColumns, counted from 0: has-chat is 5, the handler's
// display name 18.
ReceptionVisitor readVisitor(const sql::Stmt& st) {
  ReceptionVisitor v;
  v.UUID = st.text(0);
  v.Name = st.text(1);
  v.IP = st.text(2);
  v.UA = st.text(3);
  v.Online = flag(st.int64(4));
  v.HasChat = flag(st.int64(5));
  v.LastActive = st.text(6);
  v.Note = st.text(7);
  v.Unread = st.int64(8);
  v.Intent = st.text(9);
  v.Taken = flag(st.int64(10));
  v.Starred = flag(st.int64(11));
  v.Invalid = flag(st.int64(12));
  v.UserUUID = st.text(13);
  // Reverses the cast made on saving. SQLite integers are signed, so an id above the int64 maximum
  // is stored as a negative number and comes back unchanged here.
  v.Vid = static_cast<uint64_t>(st.int64(14));
  v.GroupKey = st.text(15);
  v.HandlerID = static_cast<uint64_t>(st.int64(16));
  v.HandlerBridgeSub = st.text(17);
  v.HandlerDisplay = st.text(18);
  return v;
}

// One UPDATE of a visitor by uuid.
template <class... Args>
core::Status updateVisitor(const localfs::Store& store, std::string_view what, std::string_view sqlText,
                           const Args&... args) {
  TEVAKO_ASSIGN_OR_RETURN(auto l, lease(store));
  // The arguments are bound in order to ?1, ?2 and so on. A uuid that matches no row changes
  // nothing and still returns success, so the setters built on this neither create a visitor nor
  // report a missing one.
  if (auto st = l.db().run(sqlText, args...); !st.ok()) return l.fail(st.error(), what);
  return {};
}

}  // namespace

// Closes a site's pooled connection; a site that is not open is left alone. The handle's mutex is
// taken for the close, so an operation that already holds its lease finishes first. The next call
// for the site opens the file anew.
void closeReceptionDB(const std::string& siteFolder) {
  std::shared_ptr<Handle> h;
  {
    std::lock_guard lk(poolMu);
    auto it = pool().find(dbPath(siteFolder));
    if (it == pool().end()) return;
    // Only the removal happens under poolMu. Waiting for a running operation comes after its
    // release, so calls for other sites are not held up.
    h = std::move(it->second);
    pool().erase(it);
  }
  // A call still running holds its own reference; the connection closes
  // when the last one goes.
  std::lock_guard lk(h->mu);
  (void)h->db.close();
}

// Inserts a visitor or refreshes a known one from the CMS. The note, intent and taken members of
// the argument are ignored: a new row starts with them empty or 0, and a known row keeps its note,
// intent, star and invalid mark because the update does not name them.
core::Status UpsertReception(const localfs::Store& store, const ReceptionVisitor& v) {
  TEVAKO_ASSIGN_OR_RETURN(auto l, lease(store));
  // Three columns are merged instead of replaced. has_chat never goes back to 0, an empty group
  // key keeps the stored one, and taken is cleared when the CMS names no handler. A taken row
  // refreshed with handler id 0 and a blank bridge sub ends with taken 0; with handler id 7 it
  // stays taken. The bridge sub is trimmed before binding, so blanks count as none.
  auto st = l.db().run(
      "INSERT INTO visitors (uuid, name, ip, ua, online, has_chat, last_active, note, unread, intent, taken,"
      " user_uuid, vid, group_key, handler_id, handler_bridge_sub, handler_display)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, '', ?8, '', 0, ?9, ?10, ?11, ?12, ?13, ?14)"
      " ON CONFLICT(uuid) DO UPDATE SET name = excluded.name, ip = excluded.ip, ua = excluded.ua,"
      " online = excluded.online, last_active = excluded.last_active, unread = excluded.unread,"
      " user_uuid = excluded.user_uuid, vid = excluded.vid, handler_id = excluded.handler_id,"
      " handler_bridge_sub = excluded.handler_bridge_sub, handler_display = excluded.handler_display,"
      " has_chat = CASE WHEN excluded.has_chat = 1 OR visitors.has_chat = 1 THEN 1 ELSE 0 END,"
      " group_key = CASE WHEN excluded.group_key <> '' THEN excluded.group_key ELSE visitors.group_key END,"
      " taken = CASE WHEN excluded.handler_id = 0 AND excluded.handler_bridge_sub = '' THEN 0"
      " ELSE visitors.taken END",
      v.UUID, v.Name, v.IP, v.UA, bit(v.Online), bit(v.HasChat), v.LastActive, v.Unread, v.UserUUID,
      static_cast<int64_t>(v.Vid), v.GroupKey, static_cast<int64_t>(v.HandlerID), trimmed(v.HandlerBridgeSub),
      trimmed(v.HandlerDisplay));
  if (!st.ok()) return l.fail(st.error(), "saving visitor " + v.UUID);
  return {};
}

core::Result<std::vector<ReceptionVisitor>> ListReceptionPage(const localfs::Store& store,
                                                              std::string_view filter, int64_t limit,
                                                              int64_t offset) {
  // Stays empty for an unknown filter, "" included, which lists all visitors, the invalid ones
  // too. The filter is only compared with fixed words; its text never becomes part of the SQL.
  std::string where;
  if (filter == "chat") {
    where = fmt::format(" WHERE {} AND (has_chat = 1 OR {})", kNotInvalid, kHasMessage);
  } else if (filter == "star") {
    where = fmt::format(" WHERE starred = 1 AND {}", kNotInvalid);
  } else if (filter == "online") {
    where = fmt::format(" WHERE online = 1 AND {}", kNotInvalid);
  } else if (filter == "unread") {
    where = fmt::format(" WHERE COALESCE(unread,0) > 0 AND {}", kNotInvalid);
  } else if (filter == "invalid") {
    where = " WHERE invalid = 1";
  }
  // Rows of equal activity keep their insertion order, so pages neither
  // repeat nor skip a row.
  std::string q = "SELECT " + visitorColumns(true) + " FROM visitors" + where +
                  " ORDER BY last_active DESC, rowid ASC";
  // A limit below 1 means all rows, and the offset is then ignored as well. Limit 50 with offset
  // 100 gives rows 101 to 150 of the order above.
  if (limit >= 1) q += fmt::format(" LIMIT {} OFFSET {}", limit, offset < 0 ? 0 : offset);

  TEVAKO_ASSIGN_OR_RETURN(auto l, lease(store));
  auto st = l.db().prepare(q);
  if (!st.ok()) return l.fail(st.error(), "listing visitors");
  std::vector<ReceptionVisitor> out;
  for (;;) {
    // A step has three outcomes: an error, true for a row to read, or false after the last one. An
    // error drops the rows collected so far.
    auto row = st->step();
    if (!row.ok()) return l.fail(row.error(), "listing visitors");
    if (!*row) break;
    out.push_back(readVisitor(*st));
  }
  return out;
}

// Reads the stored has-chat flag alone, where the list also looks for messages. A missing visitor
// is the error kErrNoRows; ReceptionIntentStale tells it apart from a failed read and depends on
// the wrapped error still answering to it.
core::Result<ReceptionVisitor> GetReception(const localfs::Store& store, std::string_view uuid) {
  TEVAKO_ASSIGN_OR_RETURN(auto l, lease(store));
  auto st = l.db().prepare("SELECT " + visitorColumns(false) + " FROM visitors WHERE uuid = ?1");
  const std::string what = "reading visitor " + std::string(uuid);
  if (!st.ok()) return l.fail(st.error(), what);
  if (auto b = st->bind(1, uuid); !b.ok()) return l.fail(b.error(), what);
  auto row = st->step();
  if (!row.ok()) return l.fail(row.error(), what);
  if (!*row) return l.fail(core::Error(localfs::kErrNoRows), what);
  return readVisitor(*st);
}

// Gives "" for an unknown id and for a database error alike, so a caller cannot tell the two
// apart.
std::string ReceptionUUIDByVID(const localfs::Store& store, uint64_t vid) {
  // 0 is what a visitor without a numeric id is saved with, so searching for it would return some
  // unrelated row.
  if (vid == 0) return "";
  auto l = lease(store);
  if (!l.ok()) return "";
  auto st = l->db().prepare("SELECT uuid FROM visitors WHERE vid = ?1 LIMIT 1");
  if (!st.ok() || !st->bind(1, static_cast<int64_t>(vid)).ok()) return "";
  auto row = st->step();
  if (!row.ok() || !*row) return "";
  return st->text(0);
}

core::Result<int64_t> ReceptionUnread(const localfs::Store& store) {
  TEVAKO_ASSIGN_OR_RETURN(auto l, lease(store));
  // SUM over no rows is NULL, which COALESCE turns into 0. Visitors marked invalid do not count.
  auto st = l.db().prepare("SELECT COALESCE(SUM(unread),0) FROM visitors WHERE COALESCE(invalid,0) <> 1");
  if (!st.ok()) return l.fail(st.error(), "counting unread messages");
  auto row = st->step();
  if (!row.ok()) return l.fail(row.error(), "counting unread messages");
  return *row ? st->int64(0) : 0;
}

core::Status SetReceptionNote(const localfs::Store& store, std::string_view uuid, std::string_view note) {
  return updateVisitor(store, "saving the note", "UPDATE visitors SET note = ?1 WHERE uuid = ?2", note, uuid);
}

// Clears the local count only; the next UpsertReception writes the count that the CMS gives.
core::Status MarkReceptionRead(const localfs::Store& store, std::string_view uuid) {
  return updateVisitor(store, "marking read", "UPDATE visitors SET unread = 0 WHERE uuid = ?1", uuid);
}

// Raises a visitor's unread count and marks it as having a chat. A visitor not stored yet gets a
// provisional row, so its message is counted before the CMS list has brought the visitor in.
core::Status AddReceptionUnread(const localfs::Store& store, std::string_view uuid, int64_t count) {
  // A count of 0 returns before the update, so it neither sets has_chat nor creates a row.
  if (uuid.empty() || count == 0) return {};
  TEVAKO_ASSIGN_OR_RETURN(auto l, lease(store));
  const std::string what = "counting a new message of " + std::string(uuid);
  if (auto st = l.db().run("UPDATE visitors SET unread = COALESCE(unread,0) + ?1, has_chat = 1 WHERE uuid = ?2",
                           count, uuid);
      !st.ok()) {
    return l.fail(st.error(), what);
  }
  if (l.db().changes() > 0) return {};
  // For an unknown visitor "ab" and a count of 2 this makes an offline row named "ab" with 2
  // unread and the current time as its activity. The next UpsertReception for "ab" replaces name,
  // activity and count with the CMS's.
  if (auto st = l.db().run(
          "INSERT INTO visitors (uuid, name, ip, ua, online, has_chat, last_active, note, unread, intent, taken)"
          " VALUES (?1, ?1, '', '', 0, 1, ?2, '', ?3, '', 0)",
          uuid, now(), count);
      !st.ok()) {
    return l.fail(st.error(), what);
  }
  return {};
}

// The mark lasts until it is set again, or until UpsertReception or SetReceptionHandlerByGroup
// finds that the conversation has no handler.
core::Status SetReceptionTaken(const localfs::Store& store, std::string_view uuid, bool taken) {
  return updateVisitor(store, "marking taken", "UPDATE visitors SET taken = ?1 WHERE uuid = ?2", bit(taken), uuid);
}

// Leaves the taken mark alone even when the handler is cleared, unlike SetReceptionHandlerByGroup.
core::Status SetReceptionHandler(const localfs::Store& store, std::string_view uuid, uint64_t handlerID,
                                 std::string_view bridgeSub, std::string_view display) {
  return updateVisitor(store, "saving the handler",
                       "UPDATE visitors SET handler_id = ?1, handler_bridge_sub = ?2, handler_display = ?3"
                       " WHERE uuid = ?4",
                       static_cast<int64_t>(handlerID), trimmed(bridgeSub), trimmed(display), uuid);
}

// Sets the handler on all rows that carry the group key, and clears their taken mark when the new
// handler is none. For a "v:" key that no row carries yet, it falls back to the visitor's uuid.
core::Status SetReceptionHandlerByGroup(const localfs::Store& store, std::string_view groupKey,
                                        uint64_t handlerID, std::string_view bridgeSub,
                                        std::string_view display) {
  const std::string key = trimmed(groupKey);
  // An empty key would match the rows saved without one and give the handler to unrelated
  // visitors.
  if (key.empty()) return {};
  const std::string sub = trimmed(bridgeSub);
  const std::string disp = trimmed(display);
  const int64_t id = static_cast<int64_t>(handlerID);
  // Both have to be missing: id 0 with a bridge sub still is a handler. UpsertReception applies
  // the same test.
  const bool none = handlerID == 0 && sub.empty();
  TEVAKO_ASSIGN_OR_RETURN(auto l, lease(store));
  const std::string what = "saving the handler of group " + key;
  const std::string set =
      "UPDATE visitors SET handler_id = ?1, handler_bridge_sub = ?2, handler_display = ?3,"
      " taken = CASE WHEN ?4 THEN 0 ELSE taken END";
  if (auto st = l.db().run(set + " WHERE group_key = ?5", id, sub, disp, bit(none), key); !st.ok()) {
    return l.fail(st.error(), what);
  }
  // For "v:ab12" with no row in that group, the second update finds the visitor ab12 by its uuid
  // and stores the key with it, so the next change matches by group. What follows "u:" is a user's
  // uuid, not a visitor's, so such a key ends here.
  if (l.db().changes() > 0 || !key.starts_with("v:")) return {};
  if (auto st = l.db().run(set + ", group_key = ?5 WHERE uuid = ?6", id, sub, disp, bit(none), key,
                           key.substr(2));
      !st.ok()) {
    return l.fail(st.error(), what);
  }
  return {};
}

// Saves the intent together with the mark of the data it was made from, which ReceptionIntentStale
// compares later. The mark has to be the one computed from the data given to the model: with a
// newer one, a message that arrived meanwhile would seem to be covered.
core::Status SetReceptionIntent(const localfs::Store& store, std::string_view uuid, std::string_view intent,
                                int64_t messageID, std::string_view fingerprint) {
  return updateVisitor(store, "saving the intent",
                       "UPDATE visitors SET intent = ?1, intent_msg = ?2, intent_fp = ?3 WHERE uuid = ?4", intent,
                       messageID, fingerprint, uuid);
}

core::Status SetReceptionStar(const localfs::Store& store, std::string_view uuid, bool on) {
  return updateVisitor(store, "saving the star", "UPDATE visitors SET starred = ?1 WHERE uuid = ?2", bit(on), uuid);
}

// A visitor marked invalid leaves the chat, star, online and unread lists and the unread sum, but
// its row and messages stay. The "invalid" filter lists it.
core::Status SetReceptionInvalid(const localfs::Store& store, std::string_view uuid, bool on) {
  return updateVisitor(store, "saving the invalid mark", "UPDATE visitors SET invalid = ?1 WHERE uuid = ?2",
                       bit(on), uuid);
}

// Hashes the visitor data and messages that an intent depends on. The visitor's name and the
// stored intent are not part of the hash, so changing them does not make an intent stale. The
// caller passes the whole conversation in list order; a part of it would give another hash.
IntentMark ReceptionIntentFingerprint(const std::vector<ReceptionMessage>& messages,
                                      const ReceptionVisitor& v) {
  // A change to this layout changes the hashes, and stored intents that have a fingerprint then
  // read as stale.
  std::string text = fmt::format("online={}\nlast={}\nip={}\nua={}\nnote={}\n", v.Online ? "true" : "false",
                                 v.LastActive, v.IP, v.UA, v.Note);
  IntentMark m;
  for (const auto& msg : messages) {
    text += fmt::format("{}\t{}\t{}\t{}\n", msg.ID, msg.Role, msg.Kind, msg.Content);
    // Takes the highest id, not the last one: the list is ordered by time, so an older message
    // pulled late can have the highest id. Ids 7, 9, 8 give 9.
    if (msg.ID > m.MessageID) m.MessageID = msg.ID;
  }
  m.Fingerprint = core::sha256Hex(text);
  return m;
}

core::Result<IntentStaleness> ReceptionIntentStale(const localfs::Store& store, std::string_view uuid) {
  auto v = GetReception(store, uuid);
  if (!v.ok()) {
    // An unknown visitor is not an error; the caller gets a default result.
    if (v.error().is(localfs::kErrNoRows)) return IntentStaleness{};
    return v.error();
  }
  TEVAKO_ASSIGN_OR_RETURN(auto msgs, ListReceptionMessages(store, uuid));
  IntentStaleness out;
  out.Mark = ReceptionIntentFingerprint(msgs, *v);

  // Taken only now because GetReception and ListReceptionMessages each take and release a lease of
  // their own; holding this one across those calls would lock the same mutex twice. The row can
  // therefore change or go between the reads.
  TEVAKO_ASSIGN_OR_RETURN(auto l, lease(store));
  const std::string what = "reading the intent of " + std::string(uuid);
  auto st = l.db().prepare(
      "SELECT COALESCE(intent_fp,''), COALESCE(intent_msg,0), COALESCE(intent,'') FROM visitors WHERE uuid = ?1");
  if (!st.ok()) return l.fail(st.error(), what);
  if (auto b = st->bind(1, uuid); !b.ok()) return l.fail(b.error(), what);
  auto row = st->step();
  if (!row.ok()) return l.fail(row.error(), what);
  if (!*row) {  // removed meanwhile
    out.Stale = true;
    return out;
  }
  const std::string storedFp = st->text(0);
  const int64_t storedMsg = st->int64(1);
  const std::string storedIntent = st->text(2);
  // A stored fingerprint decides alone, without a look at the message id.
  if (!storedFp.empty()) {
    out.Stale = storedFp != out.Mark.Fingerprint;
  } else {
    // Rows without a fingerprint are judged by message id. An intent saved with message 12 is
    // current while the newest id is 12 and stale once it is 13; an empty intent is stale whatever
    // the ids.
    out.Stale = !(!storedIntent.empty() && storedMsg >= out.Mark.MessageID);
  }
  return out;
}

// Stores a message, or refreshes the one with the same visitor and remote id. Pulling the same
// history again therefore adds no second rows: a known message keeps its local id and role, while
// its time, content and kind are updated.
core::Status AddReceptionMessage(const localfs::Store& store, std::string_view visitorUUID,
                                 std::string_view remoteID, std::string_view role, std::string_view kind,
                                 std::string_view content, std::string_view at) {
  const std::string when = at.empty() ? now() : std::string(at);
  // Without a remote id, one is made from time, role and text: "hi" from staff at T1 becomes
  // "local:T1:staff:hi". The same text at another time is a separate row, while an identical save
  // at the same time hits the existing one.
  const std::string remote =
      remoteID.empty() ? fmt::format("local:{}:{}:{}", when, role, content) : std::string(remoteID);
  TEVAKO_ASSIGN_OR_RETURN(auto l, lease(store));
  const std::string what = "saving a message of " + std::string(visitorUUID);
  if (auto st = l.db().run(
          "INSERT INTO messages (visitor_uuid, remote_id, role, kind, content, at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"
          " ON CONFLICT(visitor_uuid, remote_id) DO UPDATE SET at = excluded.at, content = excluded.content,"
          " kind = excluded.kind",
          visitorUUID, remote, role, kind, content, when);
      !st.ok()) {
    return l.fail(st.error(), what);
  }
  // An id with a colon counts as an echo's, one without as the server's. Only a server id goes on
  // to remove an echo, so saving an echo does not delete another.
  const bool serverID = !remote.starts_with("local:") && remote.find(':') == std::string::npos;
  if (serverID) {
    // The CMS copy of a reply replaces the newest echo of the same text.
    if (auto st = l.db().run(
            "DELETE FROM messages WHERE id = (SELECT id FROM messages WHERE visitor_uuid = ?1 AND role = ?2"
            " AND content = ?3 AND remote_id <> ?4 AND (remote_id LIKE 'local:%' OR instr(remote_id, ':') > 0)"
            " ORDER BY id DESC LIMIT 1)",
            visitorUUID, role, content, remote);
        !st.ok()) {
      // The message itself is stored by now; this error concerns only the echo's removal.
      return l.fail(st.error(), "replacing the echo of a message of " + std::string(visitorUUID));
    }
  }
  (void)l.db().run("UPDATE visitors SET has_chat = 1 WHERE uuid = ?1", visitorUUID);
  return {};
}

core::Result<std::vector<ReceptionMessage>> ListReceptionMessages(const localfs::Store& store,
                                                                  std::string_view uuid) {
  TEVAKO_ASSIGN_OR_RETURN(auto l, lease(store));
  const std::string what = "listing the messages of " + std::string(uuid);
  // Times are compared as text, and the local id settles equal ones, so messages of the same time
  // keep the order in which they were stored.
  auto st = l.db().prepare(
      "SELECT id, COALESCE(role,''), COALESCE(kind,''), COALESCE(content,''), COALESCE(at,'') FROM messages"
      " WHERE visitor_uuid = ?1 ORDER BY at, id");
  if (!st.ok()) return l.fail(st.error(), what);
  if (auto b = st->bind(1, uuid); !b.ok()) return l.fail(b.error(), what);
  std::vector<ReceptionMessage> out;
  for (;;) {
    auto row = st->step();
    if (!row.ok()) return l.fail(row.error(), what);
    if (!*row) break;
    // The braces fill ReceptionMessage by field order, so the selected columns have to follow ID,
    // Role, Kind, Content and At.
    out.push_back({st->int64(0), st->text(1), st->text(2), st->text(3), st->text(4)});
  }
  return out;
}

// Builds a LIKE pattern that finds the text anywhere, with its wildcards taken literally: 5%_a
// becomes %5\%\_a% as a pattern. It works only in a query that names the backslash with ESCAPE.
std::string likeContains(std::string_view text) {
  std::string out = "%";
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

// Finds visitors by name, uuid, note, intent, address or message text and returns their uuids.
// Invalid visitors are included, and so is a uuid that has messages but no visitor row.
core::Result<std::vector<std::string>> SearchReception(const localfs::Store& store, std::string_view query) {
  const std::string_view q = core::text::trim(query);
  // An empty query would become the pattern %% and match everything, so it finds nothing instead.
  if (q.empty()) return std::vector<std::string>{};
  // The cut comes before the escaping: cutting the finished pattern could part a backslash from
  // its character or lose the closing wildcard.
  const std::string pattern = likeContains(core::text::prefix(q, kSearchQueryLimit));
  TEVAKO_ASSIGN_OR_RETURN(auto l, lease(store));
  // The comparisons share the parameter ?1, so one bind serves both halves of the UNION.
  auto st = l.db().prepare(
      "SELECT uuid FROM visitors WHERE COALESCE(name,'') LIKE ?1 ESCAPE '\\' OR COALESCE(uuid,'') LIKE ?1 ESCAPE '\\'"
      " OR COALESCE(note,'') LIKE ?1 ESCAPE '\\' OR COALESCE(intent,'') LIKE ?1 ESCAPE '\\'"
      " OR COALESCE(ip,'') LIKE ?1 ESCAPE '\\'"
      " UNION SELECT visitor_uuid FROM messages WHERE COALESCE(content,'') LIKE ?1 ESCAPE '\\'");
  if (!st.ok()) return l.fail(st.error(), "searching visitors");
  if (auto b = st->bind(1, pattern); !b.ok()) return l.fail(b.error(), "searching visitors");
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (;;) {
    auto row = st->step();
    if (!row.ok()) return l.fail(row.error(), "searching visitors");
    if (!*row) break;
    std::string u = trimmed(st->text(0));
    // UNION already drops equal uuids; the set is for those that become equal only by trimming,
    // such as "ab" and "ab " with a trailing blank.
    if (u.empty() || !seen.insert(u).second) continue;
    out.push_back(std::move(u));
  }
  return out;
}

}  // namespace tevako::reception
