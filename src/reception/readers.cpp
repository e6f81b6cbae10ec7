/*
 * Turns loosely shaped CMS JSON into visitor rows and messages, and files a message in the store.
 * The scalar helpers reduce a member that may be missing or of another type to a plain value; the
 * list decoders look for the array in several places, and the group and message decoders fill
 * records through the helpers. Apart from the final save, which returns the store's status, errors
 * are not reported: unreadable input comes out as empty text, 0, false or an empty list.
 */
#include "reception/readers.h"

#include <charconv>

#include "core/text.h"
#include "reception/store.h"

namespace tevako::reception {

namespace {

// Decoding a record matches keys the way the CMS's own clients do: an exact
// key first, else one that differs only in ASCII case.
const Value* memberFold(const Value& obj, std::string_view key) {
  if (!obj.isObject()) return nullptr;
  if (const Value* v = obj.find(key)) return v;
  // When several members differ from the key only in case, the first in the object's order wins.
  for (const auto& [k, v] : obj.asObject()) {
    if (core::text::lowerAscii(k) == core::text::lowerAscii(key)) return &v;
  }
  return nullptr;
}

// Takes strings only. A number reads as "" here, which lets decodeWSVisitMessage see the member as
// unset and try its looser reading.
std::string strictText(const Value& obj, std::string_view key) {
  const Value* v = memberFold(obj, key);
  return v && v->isString() ? v->asString() : "";
}

template <class T>
T parseWhole(std::string_view s) {
  T out = 0;
  // from_chars accepts no leading plus, so one is dropped: "+5" gives 5.
  if (s.starts_with('+')) s.remove_prefix(1);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The number has to fill the whole text: "12a" and "2.5" stop early and give 0, as does a value
  // outside the range of T.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return 0;
  return out;
}

}  // namespace

const Value* jsonField(const Value* obj, std::string_view key) {
  if (!obj || !obj->isObject()) return nullptr;
  return obj->find(key);
}

std::string jsonText(const Value* v) {
  if (!v || v->isNull()) return "";
  if (v->isString()) return v->asString();
  std::string t = core::json::write(*v);
  while (!t.empty() && t.front() == '"') t.erase(0, 1);
  while (!t.empty() && t.back() == '"') t.pop_back();
  return t;
}

bool jsonBool(const Value* v) {
  if (!v || v->isNull()) return false;
  if (v->isBool()) return v->asBool();
  if (v->isNumber()) {
    const std::string& lit = v->asNumber().literal;
    // Looks at the number as written, without converting it: 0.0 has only listed characters and is
    // false, 0.5 has a 5 and is true.
    return lit.find_first_not_of("-+0.eE") != std::string::npos;  // any non-zero digit
  }
  const std::string t = core::text::lowerAscii(core::text::trim(jsonText(v)));
  return t == "true" || t == "1";
}

int64_t jsonInt(const Value* v) {
  if (!v || v->isNull()) return 0;
  return parseWhole<int64_t>(jsonText(v));
}

uint64_t jsonUint(const Value* v) {
  if (!v || v->isNull()) return 0;
  const std::string t = jsonText(v);
  if (t.starts_with('-')) return 0;
  return parseWhole<uint64_t>(t);
}

std::vector<Value> decodeVisitorGroupList(std::string_view body) {
  auto v = core::json::parseValue(body);
  if (!v.ok() || !v->isObject()) return {};
  const Value* list = v->find("list");
  // An empty top-level list does not settle the search: {"list":[],"data":[g]} still gives g.
  if (list && list->isArray() && !list->asArray().empty()) return list->asArray();
  const Value* data = v->find("data");
  if (!data) return {};
  if (data->isObject()) {
    const Value* inner = data->find("list");
    if (inner && inner->isArray() && !inner->asArray().empty()) return inner->asArray();
    return {};
  }
  if (data->isArray()) return data->asArray();
  return {};
}

std::vector<ReceptionVisitor> visitorsFromGroup(const Value& group) {
  std::vector<ReceptionVisitor> out;
  if (!group.isObject()) return out;
  std::string userName, userUUID;
  if (const Value* user = group.find("user"); user && user->isObject()) {
    userName = jsonText(user->find("name"));
    userUUID = jsonText(user->find("uuid"));
  }
  const Value* visitors = group.find("visitors");
  if (!visitors || !visitors->isArray()) return out;
  for (const Value& e : visitors->asArray()) {
    if (!e.isObject()) continue;
    ReceptionVisitor v;
    v.UUID = jsonText(e.find("uuid"));
    if (v.UUID.empty()) continue;
    v.Name = jsonText(e.find("name"));
    // A row's name is never empty: it falls back to the site user's name, then to the uuid.
    if (v.Name.empty()) v.Name = !userName.empty() ? userName : v.UUID;
    v.IP = jsonText(group.find("ip"));
    v.UA = jsonText(group.find("user_agent"));
    v.Online = jsonBool(group.find("is_online"));
    v.HasChat = jsonBool(group.find("has_chat_history"));
    v.LastActive = jsonText(group.find("last_active_at"));
    v.Unread = jsonInt(group.find("unread_count"));
    v.UserUUID = userUUID;
    v.Vid = jsonUint(e.find("id"));
    v.GroupKey = jsonText(group.find("key"));
    v.HandlerID = jsonUint(e.find("handler_id"));
    // The visitor's own handler id wins over the group's; 0 counts as not given.
    if (v.HandlerID == 0) v.HandlerID = jsonUint(group.find("handler_id"));
    v.HandlerBridgeSub = jsonText(group.find("handler_bridge_sub"));
    v.HandlerDisplay = jsonText(group.find("handler_display"));
    out.push_back(std::move(v));
  }
  return out;
}

std::string visitorGroupKey(const Value& group) {
  std::string key = jsonText(jsonField(&group, "key"));
  if (!key.empty()) return key;
  auto rows = visitorsFromGroup(group);
  if (rows.empty()) return "";
  if (!rows[0].UserUUID.empty()) return "u:" + rows[0].UserUUID;
  // The prefix tells a visitor uuid from a user uuid. SetReceptionHandlerByGroup relies on the
  // "v:" form to get back to the visitor's row.
  return "v:" + rows[0].UUID;
}

APIMessage decodeWSVisitMessage(const Value& payload) {
  APIMessage m;
  if (!payload.isObject()) return m;
  m.uuid = strictText(payload, "uuid");
  m.role = strictText(payload, "role");
  m.type = strictText(payload, "type");
  m.content = strictText(payload, "content");
  // Kept as raw JSON; receptionMsgTime turns it into text when the message is saved.
  if (const Value* c = memberFold(payload, "created")) m.created = *c;
  m.visitor_uuid = strictText(payload, "visitor_uuid");
  if (const Value* id = memberFold(payload, "visitor_id"); id && id->isNumber()) {
    m.visitor_id = jsonUint(id);
  }
  // The CMS has sent these three in other scalar forms too.
  if (m.role.empty()) m.role = jsonText(jsonField(&payload, "role"));
  // These second lookups need the exact key. A visitor_id of "17" fails the number check above and
  // is read here as 17.
  if (m.visitor_uuid.empty()) m.visitor_uuid = jsonText(jsonField(&payload, "visitor_uuid"));
  if (m.visitor_id == 0) m.visitor_id = jsonUint(jsonField(&payload, "visitor_id"));
  return m;
}

std::vector<APIMessage> decodeReceptionMessages(std::string_view body) {
  auto v = core::json::parseValue(body);
  if (!v.ok()) return {};
  const Value* list = nullptr;
  if (v->isArray() && !v->asArray().empty()) {
    list = &*v;
  } else if (v->isObject()) {
    const Value* l = v->find("list");
    if (l && l->isArray() && !l->asArray().empty()) {
      list = l;
    } else if (const Value* d = v->find("data"); d && d->isArray()) {
      list = d;
    }
  }
  std::vector<APIMessage> out;
  if (!list) return out;
  for (const Value& e : list->asArray()) {
    if (e.isObject()) out.push_back(decodeWSVisitMessage(e));
  }
  return out;
}

std::string receptionMsgTime(const Value& created) { return jsonText(&created); }

bool receptionIMIsVisitor(std::string_view role) {
  const std::string r = core::text::lowerAscii(core::text::trim(role));
  return r == "user" || r == "visitor";
}

core::Status saveReceptionAPIMessage(const localfs::Store& store, std::string_view visitorUUID,
                                     const APIMessage& m) {
  if (visitorUUID.empty()) return {};
  const std::string role = receptionIMIsVisitor(m.role) ? "visitor" : "staff";
  const std::string kind = m.type.empty() ? "text" : m.type;
  // An empty uuid or time is passed on as it is: AddReceptionMessage then makes a local id and
  // takes the current time.
  return AddReceptionMessage(store, visitorUUID, m.uuid, role, kind, m.content, receptionMsgTime(m.created));
}

}  // namespace tevako::reception
