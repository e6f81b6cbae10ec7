/*
 * Serializes the reception records to JSON texts. An overloaded write puts one record into a
 * writer that the caller owns, and the toJson functions build a complete text from it for a single
 * record, a list or an opened conversation. Members are named by hand, so a field added to a
 * record reaches the text only once its write names it too.
 */
#include "reception/records.h"

#include "core/json.h"

namespace tevako::reception {

namespace {

using core::json::Writer;

// Closes its own object but leaves the writer usable, so it serves a single record and a list
// element alike.
void write(Writer& w, const ReceptionMessage& m) {
  w.beginObject();
  w.key("id").number(m.ID);
  w.key("role").string(m.Role);
  w.key("kind").string(m.Kind);
  w.key("content").string(m.Content);
  w.key("at").string(m.At);
  w.endObject();
}

void write(Writer& w, const ReceptionView& v) {
  w.beginObject();
  w.key("uuid").string(v.uuid);
  w.key("name").string(v.name);
  w.key("ip").string(v.ip);
  w.key("online").boolean(v.online);
  w.key("hasChat").boolean(v.hasChat);
  w.key("lastActive").string(v.lastActive);
  w.key("note").string(v.note);
  w.key("unread").number(v.unread);
  w.key("intent").string(v.intent);
  w.key("taken").boolean(v.taken);
  w.key("starred").boolean(v.starred);
  w.key("invalid").boolean(v.invalid);
  w.key("userUUID").string(v.userUUID);
  w.key("hosting").string(v.hosting);
  w.key("handlerDisplay").string(v.handlerDisplay);
  w.endObject();
}

void write(Writer& w, const ReceptionTrail& t) {
  w.beginObject();
  w.key("action").string(t.action);
  w.key("at").string(t.at);
  w.key("snapshot").string(t.snapshot);
  // An unsigned count beyond int64 does not occur in a duration; the
  // literal keeps every digit all the same.
  w.key("duration").raw(std::to_string(t.duration));
  w.endObject();
}

template <class T>
std::string one(const T& v) {
  Writer w;
  write(w, v);
  return w.take();
}

// The array is opened and closed whatever the count, so an empty vector gives [] and not an empty
// text.
template <class T>
std::string list(const std::vector<T>& items) {
  Writer w;
  w.beginArray();
  for (const auto& i : items) write(w, i);
  w.endArray();
  return w.take();
}

}  // namespace

std::string toJson(const ReceptionMessage& m) { return one(m); }
std::string toJson(const ReceptionView& v) { return one(v); }
std::string toJson(const ReceptionTrail& t) { return one(t); }
std::string toJson(const std::vector<ReceptionView>& l) { return list(l); }
std::string toJson(const std::vector<ReceptionMessage>& l) { return list(l); }
std::string toJson(const std::vector<ReceptionTrail>& l) { return list(l); }

// One writer runs through the whole nested object. That is why the parts go through write: toJson
// would return a finished text of its own.
std::string toJson(const ReceptionDetail& d) {
  Writer w;
  w.beginObject();
  w.key("visitor");
  write(w, d.visitor);
  w.key("messages").beginArray();
  for (const auto& m : d.messages) write(w, m);
  w.endArray();
  w.endObject();
  return w.take();
}

}  // namespace tevako::reception
