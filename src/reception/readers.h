// Tolerant reading of the CMS's visitor JSON: visitor groups, messages and
// the pushes of the admin link. Malformed members read as empty values
// instead of failing the whole answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "localfs/store.h"
#include "reception/records.h"

namespace tevako::reception {

using core::json::Value;

// The member `key` of an object (exact key), or null when `obj` is null, not
// an object, or has no such member.
const Value* jsonField(const Value* obj, std::string_view key);
// Missing or null → ""; a string → its value; any other value → its JSON
// text without surrounding double quotes (numbers as written).
std::string jsonText(const Value* v);
// Missing or null → false; a boolean → itself; a number → not 0; else the
// trimmed, lower-cased text is "true" or "1".
bool jsonBool(const Value* v);
// Missing or null → 0; else the whole text (jsonText) as a decimal integer,
// 0 when it is none ("12" → 12, 2.5 and "x" → 0).
int64_t jsonInt(const Value* v);
// The same for an unsigned 64-bit value (negative → 0).
uint64_t jsonUint(const Value* v);

// One message as the CMS gives it (and the admin link pushes it).
struct APIMessage {
  std::string uuid;  // the server's message id
  std::string role;
  std::string type;
  std::string content;
  Value created;  // raw
  uint64_t visitor_id = 0;
  std::string visitor_uuid;
};

// The groups of a visitor list body: its non-empty "list", else "data"'s
// non-empty "list", else "data" as a list; none for anything else.
std::vector<Value> decodeVisitorGroupList(std::string_view body);
// The group's "key"; else "u:" + the first visitor's user uuid, or "v:" +
// its uuid; "" when the group gives no visitor.
std::string visitorGroupKey(const Value& group);
// One visitor row per element of the group's "visitors" that is an object
// with a non-empty "uuid", in order; the group's own members (user, ip, user
// agent, online, has-chat, activity, unread, key, handler) are copied to
// every row. Operator marks stay empty.
std::vector<ReceptionVisitor> visitorsFromGroup(const Value& group);

// A message object read as far as it goes; role, visitor uuid and visitor
// id are also taken from other scalar forms (a number as text, a decimal
// text as id).
APIMessage decodeWSVisitMessage(const Value& payload);
// The messages of a body: a non-empty JSON list, else an object's non-empty
// "list", else its "data" list; elements that are not objects are skipped.
std::vector<APIMessage> decodeReceptionMessages(std::string_view body);
// The time of a message: a string as is, null or missing as "", any other
// value as its JSON text without surrounding double quotes.
std::string receptionMsgTime(const Value& created);
// The role (trimmed, lower case) is "user" or "visitor".
bool receptionIMIsVisitor(std::string_view role);

// Stores one server message under `visitorUUID` (nothing for an empty one):
// role "visitor" for a visitor's role, else "staff"; kind the type or
// "text"; the message uuid as remote id.
core::Status saveReceptionAPIMessage(const localfs::Store& store, std::string_view visitorUUID,
                                     const APIMessage& m);

}  // namespace tevako::reception
