// The operator's persistent login and settings: one State kept in
// "session.json" (everything but the model list) and "models.bin" (the
// model list, sealed) in the run folder.
//
// States are plain values: every operation takes one and returns a changed
// copy. The shell owns the one live State, serialises Load and Save under
// its state lock, and never saves a State that Load returned with an error
// (it holds nothing but the theme and would replace the stored logins).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace tevako::session {

// One remembered site login; unique by origin together with user name.
struct Account {
  std::string Origin;
  std::string Token;  // sealed at rest
  std::string Username;
  std::vector<std::string> Perms;
};

// One saved model endpoint (kept only inside "models.bin").
struct LLM {
  std::string ID;
  std::string Name;
  std::string BaseURL;
  std::string Model;
  std::string Token;
  bool Text = false;
  bool Image = false;
  bool Paint = false;
  bool Video = false;
  bool Vector = false;
  bool Off = false;
  int64_t MaxContext = 0;  // tokens; 0: the model client's default

  bool operator==(const LLM&) const = default;
};

struct MCPServer {
  std::string Name;
  std::string URL;
  std::map<std::string, std::string> Headers;  // every value sealed at rest

  bool operator==(const MCPServer&) const = default;
};

struct State {
  std::string Origin;
  std::string Token;  // sealed at rest
  std::string Username;
  std::string Theme;
  std::string Model;
  std::vector<std::string> Perms;
  std::vector<Account> Accounts;
  std::string Lang;
  std::string IdentityAccess;   // sealed at rest
  std::string IdentityRefresh;  // sealed at rest
  int64_t IdentityExpires = 0;  // Unix seconds
  std::string IdentitySub;
  std::string IdentityName;
  std::string IdentityPicture;
  std::string IdentityEmail;
  std::string IdentityPhone;
  std::string IdentityIDToken;  // sealed at rest
  std::string LastIdentitySub;
  std::string LastIdentityName;
  std::string LastIdentityPicture;
  std::string LastIdentityEmail;
  std::string LastIdentityPhone;
  std::string LastSiteDomain;
  std::string LastSiteUUID;
  bool DeleteAllow = false;
  std::vector<LLM> Models;  // never in "session.json": kept in "models.bin"
  bool OfficialOff = false;
  std::map<std::string, std::string> AgentModels;
  std::vector<std::string> ExtTools;
  std::vector<MCPServer> MCPServers;

  // Files the current login (when Origin and Token are set) as an account:
  // replaces the first account with byte-equal Origin and Username, or
  // appends one.
  State Remember() const;
  // Drops every account whose Origin and Username equal the current ones;
  // the current login fields stay.
  State DropCurrent() const;
  // RememberLastIdentity with the current identity, then empties the nine
  // identity fields.
  State ClearIdentity() const;
  // Each argument trimmed; a non-empty one replaces its LastIdentity field.
  State RememberLastIdentity(std::string_view sub, std::string_view name, std::string_view picture,
                             std::string_view email, std::string_view phone) const;
  // IdentityAccess, trimmed, is not empty.
  bool IdentityLoggedIn() const;
};

// Paths in the run folder (created when missing).
core::Result<std::string> Path();        // "session.json"
core::Result<std::string> ModelsPath();  // "models.bin"

// Reads both files. A missing "session.json" is a "titanium"-only State
// plus the models of "models.bin"; a missing "models.bin" keeps any "models"
// an older "session.json" held. Any failure (run folder, unreadable or
// malformed file, a sealed field or "models.bin" that does not open) returns
// the error; the caller then goes on with EmptyState() and never saves it.
core::Result<State> Load();
// The State that stands in for one that could not be loaded: nothing but
// Theme "titanium".
State EmptyState();

// Writes "models.bin" first (an empty list too), then "session.json"
// (two-space indentation, secret fields sealed, mode 0600), each atomically.
// When "models.bin" cannot be written, "session.json" is not touched.
core::Status Save(State s);

// The theme itself when it is one of "titanium", "sage", "amber", "copper",
// "linear", "crimson", "emerald", "terracotta"; "dark" → "linear"; anything
// else → "titanium". Exact and case-sensitive.
std::string NormalizeTheme(std::string_view theme);
// "en" for exactly "en", else "zh".
std::string NormalizeLang(std::string_view lang);

// The bare lower-case host of an origin or URL ("" for blank text).
std::string SiteDomainOf(std::string_view text);
// Both texts name the same site: their hosts, with one leading "www." and
// then one leading "cms." removed, are equal and not empty.
bool SameSiteHost(std::string_view a, std::string_view b);
// SameSiteHost, and the same scheme and port as well ("https://" assumed
// without a scheme; a missing port is the scheme's default), so a login of
// one site is never carried to another scheme or port of the same host.
bool SameSiteOrigin(std::string_view a, std::string_view b);

// The JSON forms of the model list ("models.bin" holds the compact form).
std::string llmsToJson(const std::vector<LLM>& models);
core::Result<std::vector<LLM>> llmsFromJson(const core::json::Json& j);

// The JSON text of "session.json" for `s` as it stands (fields not sealed
// here), and its reading (fields not opened here).
std::string encodeState(const State& s);
core::Result<State> decodeState(std::string_view text);

}  // namespace tevako::session
