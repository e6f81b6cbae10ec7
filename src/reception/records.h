// The records of the visitor reception: a visitor and a message as stored,
// and the views the page receives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tevako::reception {

// One visitor row of a site's reception database.
struct ReceptionVisitor {
  std::string UUID;
  std::string Name;
  std::string IP;
  std::string UA;
  bool Online = false;
  bool HasChat = false;
  std::string LastActive;  // as the CMS gives it; lists sort on it as text
  std::string Note;        // the operator's
  int64_t Unread = 0;
  std::string Intent;      // the model's, two lines: intent word, reason
  bool Taken = false;      // the operator's console took the conversation over
  bool Starred = false;
  bool Invalid = false;
  std::string UserUUID;
  uint64_t Vid = 0;        // the visitor's numeric id on the CMS
  std::string GroupKey;
  uint64_t HandlerID = 0;  // staff member handling the conversation, 0 for none
  std::string HandlerBridgeSub;
  std::string HandlerDisplay;

  bool operator==(const ReceptionVisitor&) const = default;
};

// One message as the page receives it.
struct ReceptionMessage {
  int64_t ID = 0;  // the local message id
  std::string Role;  // "visitor" or "staff"
  std::string Kind;
  std::string Content;
  std::string At;

  bool operator==(const ReceptionMessage&) const = default;
};

// One visitor as the page shows it.
struct ReceptionView {
  std::string uuid;
  std::string name;
  std::string ip;
  bool online = false;
  bool hasChat = false;
  std::string lastActive;
  std::string note;
  int64_t unread = 0;
  std::string intent;
  bool taken = false;  // the operator at this console hosts the conversation
  bool starred = false;
  bool invalid = false;
  std::string userUUID;
  std::string hosting;  // "ai", "staff" or "quib"
  std::string handlerDisplay;

  bool operator==(const ReceptionView&) const = default;
};

// An opened conversation: the visitor and its messages, oldest first.
struct ReceptionDetail {
  ReceptionView visitor;
  std::vector<ReceptionMessage> messages;
};

// One record of a visitor's visit trail.
struct ReceptionTrail {
  std::string action;
  std::string at;
  std::string snapshot;
  uint64_t duration = 0;

  bool operator==(const ReceptionTrail&) const = default;
};

// JSON texts as the page receives them (keys as the records name them).
std::string toJson(const ReceptionMessage& m);
std::string toJson(const ReceptionView& v);
std::string toJson(const ReceptionDetail& d);
std::string toJson(const ReceptionTrail& t);
std::string toJson(const std::vector<ReceptionView>& list);
std::string toJson(const std::vector<ReceptionMessage>& list);
std::string toJson(const std::vector<ReceptionTrail>& list);

}  // namespace tevako::reception
