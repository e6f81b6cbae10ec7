// What the page receives of the application: the View and its records.
#pragma once

#include <string>
#include <vector>

#include "session/state.h"

namespace tevako::app {

// One remembered site login that holds a token.
struct AccountBrief {
  std::string origin;
  std::string username;
  bool current = false;  // origin and user name are the session's, and the session holds a token
};

// One organisation model: id "member:<name>", name its label.
struct ModelBrief {
  std::string id;
  std::string name;

  bool operator==(const ModelBrief&) const = default;
};

struct View {
  std::string origin;
  std::string username;
  std::string theme;
  std::string model;  // the organisation chat model in use; "" when none
  bool loggedIn = false;
  bool identityLoggedIn = false;
  std::string identitySub;
  std::string identityName;
  std::string identityPicture;
  std::string identityEmail;
  std::string identityPhone;
  bool identityFresh = false;  // set only by a just-finished identity sign-in
  std::string lastSiteDomain;
  std::string lastSiteUUID;
  bool centerReady = false;
  bool centerConfigured = false;
  std::string lang;
  std::string loginURL;  // always empty
  bool needLogin = false;
  std::vector<AccountBrief> accounts;
  std::vector<ModelBrief> models;
  bool officialOn = false;
  std::vector<std::string> extTools;
  std::vector<session::MCPServer> mcpServers;  // header values masked
  std::string appVersion;
};

// JSON with the keys in the order above; empty lists as null.
std::string toJson(const View& v);
std::string toJson(const ModelBrief& b);

// The View's fields that come from the session state alone (no model
// briefs, centre configuration or version).
View viewOfState(const session::State& s);

}  // namespace tevako::app
