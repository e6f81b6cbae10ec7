// The reception store: each site's visitors and their messages in the
// SQLite database "reception.db" of the site folder, beside "site.db".
//
// The CMS is the source of visitors and messages; this store keeps a local
// copy for the console to show and search, with the operator's own marks
// (note, star, invalid mark, taken) and the model-written intent. Every
// function takes an opened site Store and reaches the site's reception
// database through a process-wide pool: one connection per database, opened
// on first use (creating the folder, the tables and the migrations) and
// closed together with the site's last Store (the close hook of localfs is
// installed on first use). Calls of all threads on one site's database run
// one after another. Database errors say what was done and in which file;
// updates by uuid that match no row change nothing and are no error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "localfs/store.h"
#include "reception/records.h"

namespace tevako::reception {

// The database file's name inside the site folder.
inline constexpr std::string_view kReceptionFile = "reception.db";
// Searches look at the first 80 characters of the query.
inline constexpr size_t kSearchQueryLimit = 80;

// Closes and forgets the pooled database of `siteFolder` (nothing when none
// is pooled). Installed as localfs's close hook; any thread.
void closeReceptionDB(const std::string& siteFolder);

// Inserts the visitor, or merges it into the stored row: name, ip, ua,
// online, last activity, unread, user uuid, vid and handler are replaced;
// has-chat never goes back from 1 to 0; an empty group key keeps the stored
// one; taken is cleared when the new row has no handler (id 0, no bridge
// subject); note, intent, star and invalid mark are kept. Handler texts are
// trimmed, the uuid is not.
core::Status UpsertReception(const localfs::Store& store, const ReceptionVisitor& v);

// The visitors selected by `filter`, newest activity first: "chat" (has a
// chat or a stored message), "star", "online", "unread" (each of those
// without invalid ones), "invalid"; any other text lists every row. HasChat
// is true also for a visitor with a stored message. With limit >= 1 at most
// `limit` rows after `offset` (negative: 0); else every row.
core::Result<std::vector<ReceptionVisitor>> ListReceptionPage(const localfs::Store& store,
                                                              std::string_view filter, int64_t limit,
                                                              int64_t offset);

// One visitor with its stored has-chat flag; a missing row fails with
// localfs::kErrNoRows.
core::Result<ReceptionVisitor> GetReception(const localfs::Store& store, std::string_view uuid);

// The uuid of the visitor with that numeric id; "" for id 0, an unknown id
// and any error.
std::string ReceptionUUIDByVID(const localfs::Store& store, uint64_t vid);

// The sum of the unread counts of visitors not marked invalid.
core::Result<int64_t> ReceptionUnread(const localfs::Store& store);

core::Status SetReceptionNote(const localfs::Store& store, std::string_view uuid, std::string_view note);
// Sets the unread count to 0.
core::Status MarkReceptionRead(const localfs::Store& store, std::string_view uuid);
// Adds `count` to the unread count and sets has-chat; an unknown uuid gets a
// row named after it. An empty uuid or a count of 0 does nothing.
core::Status AddReceptionUnread(const localfs::Store& store, std::string_view uuid, int64_t count);
core::Status SetReceptionTaken(const localfs::Store& store, std::string_view uuid, bool taken);
// Sets the handler (texts trimmed); taken does not change.
core::Status SetReceptionHandler(const localfs::Store& store, std::string_view uuid, uint64_t handlerID,
                                 std::string_view bridgeSub, std::string_view display);
// Sets the handler of every visitor whose group key is `groupKey` (trimmed;
// empty does nothing), clearing taken when the handler is none. When no row
// has that key and it is "v:" + uuid, that visitor is updated and given the
// key as its group key.
core::Status SetReceptionHandlerByGroup(const localfs::Store& store, std::string_view groupKey,
                                        uint64_t handlerID, std::string_view bridgeSub,
                                        std::string_view display);
// Stores an intent with the highest message id and the fingerprint of the
// material it was made from.
core::Status SetReceptionIntent(const localfs::Store& store, std::string_view uuid, std::string_view intent,
                                int64_t messageID, std::string_view fingerprint);
core::Status SetReceptionStar(const localfs::Store& store, std::string_view uuid, bool on);
core::Status SetReceptionInvalid(const localfs::Store& store, std::string_view uuid, bool on);

// The material an intent is made from, summed up: the highest message id
// (0 for none) and the SHA-256 (64 lower-case hex digits) of the visitor's
// online flag, last activity, IP, user agent and note followed by one line
// per message (id, role, kind, content). Name, unread count, intent and
// message times are not part of it.
struct IntentMark {
  int64_t MessageID = 0;
  std::string Fingerprint;
};
IntentMark ReceptionIntentFingerprint(const std::vector<ReceptionMessage>& messages,
                                      const ReceptionVisitor& v);

// Whether the stored intent of `uuid` no longer fits its material, with the
// material's mark (to be stored with a new intent). A stored fingerprint
// decides by equality; without one (older rows) the intent is fresh when it
// is not empty and covers the highest message id. An unknown visitor is not
// stale (mark 0, "").
struct IntentStaleness {
  bool Stale = false;
  IntentMark Mark;
};
core::Result<IntentStaleness> ReceptionIntentStale(const localfs::Store& store, std::string_view uuid);

// Stores one message (`at` empty: now). An empty remote id is a reply of
// this console and gets the echo id "local:" + at + ":" + role + ":" +
// content. An existing (visitor, remote id) pair is updated in place (at,
// content, kind). A server id (not "local:…" and without ":") removes the
// newest echo of the visitor with the same role and content. Sets has-chat
// of an existing visitor.
core::Status AddReceptionMessage(const localfs::Store& store, std::string_view visitorUUID,
                                 std::string_view remoteID, std::string_view role, std::string_view kind,
                                 std::string_view content, std::string_view at);

// Every message of the visitor, by time (as text), then id.
core::Result<std::vector<ReceptionMessage>> ListReceptionMessages(const localfs::Store& store,
                                                                  std::string_view uuid);

// The uuids of visitors whose name, uuid, note, intent or IP, or one of
// whose messages, holds the trimmed query (its first 80 characters) as a
// plain substring (ASCII letters in any case). Invalid visitors included;
// empty and repeated uuids skipped. An empty query gives no uuid.
core::Result<std::vector<std::string>> SearchReception(const localfs::Store& store, std::string_view query);

// A LIKE pattern (escape character "\") matching `text` as a plain
// substring: "\" doubled, "%" and "_" escaped, "%" around the whole.
std::string likeContains(std::string_view text);

}  // namespace tevako::reception
