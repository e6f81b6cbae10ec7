/*
 * Turns a State into its two stored files and back, and holds the rules for remembering logins and
 * comparing sites. Field tables drive the JSON in both directions. Load decodes "session.json",
 * opens its secret fields, tidies the result and then lays the models of "models.bin" over it;
 * Save writes the models first and seals the other secrets just before encoding. encodeState and
 * decodeState neither seal nor open, so their callers pair them with eachSecret. The State
 * operations change a copy and leave the object they are called on as it was.
 */
#include "session/state.h"

#include <algorithm>
#include <filesystem>

#include "core/files.h"
#include "core/json_fields.h"
#include "core/text.h"
#include "rundir/rundir.h"
#include "session/seal.h"

namespace tevako::session {

namespace json = core::json;

namespace {

// A new theme must be listed here to survive Save, which passes the name through NormalizeTheme
// and would store "titanium" instead.
constexpr const char* kThemes[] = {"titanium", "sage",    "amber",   "copper",
                                   "linear",   "crimson", "emerald", "terracotta"};

core::Result<std::string> configDir() { return rundir::Ensure(); }

// One table serves both "models.bin" and the "models" list of an older "session.json", so changing
// a key here changes the reading of both.
constexpr json::Field<LLM> kLLMFields[] = {
    {"id", &LLM::ID},
    {"name", &LLM::Name},
    {"baseURL", &LLM::BaseURL},
    {"model", &LLM::Model},
    {"token", &LLM::Token},
    {"text", &LLM::Text},
    {"image", &LLM::Image},
    {"paint", &LLM::Paint, json::Emit::OmitEmpty},
    {"video", &LLM::Video},
    {"vector", &LLM::Vector, json::Emit::OmitEmpty},
    {"off", &LLM::Off, json::Emit::OmitEmpty},
    {"max_context", &LLM::MaxContext, json::Emit::OmitEmpty},
};

constexpr json::Field<Account> kAccountFields[] = {
    {"origin", &Account::Origin},
    {"token", &Account::Token},
    {"username", &Account::Username},
    {"perms", &Account::Perms, json::Emit::NullWhenEmpty},
};

constexpr json::Field<MCPServer> kMCPFields[] = {
    {"name", &MCPServer::Name},
    {"url", &MCPServer::URL},
    {"headers", &MCPServer::Headers, json::Emit::OmitEmpty},
};

// "session.json": every field in the order it is written. Models are never
// written here (they live in "models.bin") but an old file's are read.
constexpr json::Field<State> kStateFields[] = {
    {"origin", &State::Origin},
    {"token", &State::Token},
    {"username", &State::Username},
    {"theme", &State::Theme},
    {"model", &State::Model},
    {"perms", &State::Perms, json::Emit::NullWhenEmpty},
    {"accounts",
     [](json::Writer& w, const State& s) {
       // The key is written even without accounts, with null as its value, whereas "models" and
       // "mcpServers" are left out when empty.
       w.key("accounts");
       if (s.Accounts.empty()) {
         w.null();
       } else {
         json::writeRecords<Account>(w, s.Accounts, kAccountFields);
       }
     },
     [](const json::ObjectReader& r, State& s) {
       return json::readRecords<Account>(r, "accounts", s.Accounts, kAccountFields);
     }},
    {"lang", &State::Lang},
    {"identityAccess", &State::IdentityAccess, json::Emit::OmitEmpty},
    {"identityRefresh", &State::IdentityRefresh, json::Emit::OmitEmpty},
    {"identityExpires", &State::IdentityExpires, json::Emit::OmitEmpty},
    {"identitySub", &State::IdentitySub, json::Emit::OmitEmpty},
    {"identityName", &State::IdentityName, json::Emit::OmitEmpty},
    {"identityPicture", &State::IdentityPicture, json::Emit::OmitEmpty},
    {"identityEmail", &State::IdentityEmail, json::Emit::OmitEmpty},
    {"identityPhone", &State::IdentityPhone, json::Emit::OmitEmpty},
    {"identityIDToken", &State::IdentityIDToken, json::Emit::OmitEmpty},
    {"lastIdentitySub", &State::LastIdentitySub, json::Emit::OmitEmpty},
    {"lastIdentityName", &State::LastIdentityName, json::Emit::OmitEmpty},
    {"lastIdentityPicture", &State::LastIdentityPicture, json::Emit::OmitEmpty},
    {"lastIdentityEmail", &State::LastIdentityEmail, json::Emit::OmitEmpty},
    {"lastIdentityPhone", &State::LastIdentityPhone, json::Emit::OmitEmpty},
    {"lastSiteDomain", &State::LastSiteDomain, json::Emit::OmitEmpty},
    {"lastSiteUUID", &State::LastSiteUUID, json::Emit::OmitEmpty},
    {"deleteAllow", &State::DeleteAllow, json::Emit::OmitEmpty},
    {"models",
     [](json::Writer& w, const State& s) {
       // Save empties Models before encoding, so it writes nothing here. encodeState on a State
       // that still has models would write them with their tokens as they stand, since eachSecret
       // does not cover those.
       if (s.Models.empty()) return;
       w.key("models");
       json::writeRecords<LLM>(w, s.Models, kLLMFields);
     },
     [](const json::ObjectReader& r, State& s) {
       return json::readRecords<LLM>(r, "models", s.Models, kLLMFields);
     }},
    {"officialOff", &State::OfficialOff, json::Emit::OmitEmpty},
    {"agentModels", &State::AgentModels, json::Emit::OmitEmpty},
    {"extTools", &State::ExtTools, json::Emit::OmitEmpty},
    {"mcpServers",
     [](json::Writer& w, const State& s) {
       if (s.MCPServers.empty()) return;
       w.key("mcpServers");
       json::writeRecords<MCPServer>(w, s.MCPServers, kMCPFields);
     },
     [](const json::ObjectReader& r, State& s) {
       return json::readRecords<MCPServer>(r, "mcpServers", s.MCPServers, kMCPFields);
     }},
};

// Applies `fn` (seal or open) to every secret field of `s`.
template <class F>
core::Status eachSecret(State& s, F fn) {
  // The first failure returns at once and leaves the earlier fields already converted, so `s` must
  // then be dropped: Load returns the error instead of it, and Save works on its own copy.
  for (std::string* f : {&s.Token, &s.IdentityAccess, &s.IdentityRefresh, &s.IdentityIDToken}) {
    TEVAKO_ASSIGN_OR_RETURN(*f, fn(*f));
  }
  for (auto& a : s.Accounts) {
    TEVAKO_ASSIGN_OR_RETURN(a.Token, fn(a.Token));
  }
  for (auto& m : s.MCPServers) {
    // Only the values are converted; header names stay readable in the file.
    for (auto& [name, value] : m.Headers) {
      TEVAKO_ASSIGN_OR_RETURN(value, fn(value));
    }
  }
  return {};
}

}  // namespace

State State::Remember() const {
  State s = *this;
  if (s.Origin.empty() || s.Token.empty()) return s;
  Account a{s.Origin, s.Token, s.Username, s.Perms};
  for (auto& existing : s.Accounts) {
    if (existing.Origin == a.Origin && existing.Username == a.Username) {
      // The whole account is replaced in its old position, so a new login of the same user
      // refreshes token and permissions without adding a duplicate.
      existing = std::move(a);
      return s;
    }
  }
  s.Accounts.push_back(std::move(a));
  return s;
}

State State::DropCurrent() const {
  State s = *this;
  // Token is not compared, so an account goes even when its stored token differs from the current
  // one.
  std::erase_if(s.Accounts, [&](const Account& a) { return a.Origin == Origin && a.Username == Username; });
  return s;
}

State State::ClearIdentity() const {
  // The identity has to be copied to the LastIdentity fields before it is emptied below. Calling
  // this on an already cleared State keeps the remembered values, because blank arguments replace
  // nothing.
  State s = RememberLastIdentity(IdentitySub, IdentityName, IdentityPicture, IdentityEmail, IdentityPhone);
  s.IdentityAccess.clear();
  s.IdentityRefresh.clear();
  s.IdentityExpires = 0;
  s.IdentitySub.clear();
  s.IdentityName.clear();
  s.IdentityPicture.clear();
  s.IdentityEmail.clear();
  s.IdentityPhone.clear();
  s.IdentityIDToken.clear();
  return s;
}

State State::RememberLastIdentity(std::string_view sub, std::string_view name, std::string_view picture,
                                  std::string_view email, std::string_view phone) const {
  // The arguments may be views of this object's own fields, as in ClearIdentity; writing to a copy
  // keeps them valid.
  State s = *this;
  auto set = [](std::string& field, std::string_view v) {
    std::string_view t = core::text::trim(v);
    if (!t.empty()) field = std::string(t);
  };
  set(s.LastIdentitySub, sub);
  set(s.LastIdentityName, name);
  set(s.LastIdentityPicture, picture);
  set(s.LastIdentityEmail, email);
  set(s.LastIdentityPhone, phone);
  return s;
}

// IdentityExpires is not consulted, so an identity past its expiry still counts as logged in here.
bool State::IdentityLoggedIn() const { return !core::text::trim(IdentityAccess).empty(); }

core::Result<std::string> Path() {
  TEVAKO_ASSIGN_OR_RETURN(std::string dir, configDir());
  return (std::filesystem::path(dir) / "session.json").string();
}

core::Result<std::string> ModelsPath() {
  TEVAKO_ASSIGN_OR_RETURN(std::string dir, configDir());
  return (std::filesystem::path(dir) / "models.bin").string();
}

State EmptyState() {
  // Lang stays empty, also in what Load returns without a "session.json"; Save then stores it as
  // "zh".
  State s;
  s.Theme = "titanium";
  return s;
}

std::string NormalizeTheme(std::string_view theme) {
  for (const char* t : kThemes)
    if (theme == t) return t;
  if (theme == "dark") return "linear";
  return "titanium";
}

std::string NormalizeLang(std::string_view lang) { return lang == "en" ? "en" : "zh"; }

std::string SiteDomainOf(std::string_view text) {
  std::string_view t = core::text::trim(text);
  if (t.empty()) return "";
  std::string s(t);
  if (s.find("://") == std::string::npos) s = "https://" + s;
  s = s.substr(s.find("://") + 3);
  s = s.substr(0, s.find_first_of("/?#"));
  s = s.substr(0, s.find(':'));
  return core::text::lower(core::text::trim(s));
}

namespace {
std::string bareSiteHost(std::string_view text) {
  std::string h = SiteDomainOf(text);
  if (h.rfind("www.", 0) == 0) h.erase(0, 4);
  if (h.rfind("cms.", 0) == 0) h.erase(0, 4);
  return h;
}
}  // namespace

bool SameSiteHost(std::string_view a, std::string_view b) {
  std::string x = bareSiteHost(a);
  // Without the test for empty, two blank texts would count as the same site.
  return !x.empty() && x == bareSiteHost(b);
}

namespace {
// The lower-case scheme and the port of an origin or URL, with the scheme's
// default port when none is written; the port is "" when it is not a number.
std::pair<std::string, std::string> schemeAndPort(std::string_view text) {
  std::string s(core::text::trim(text));
  std::string scheme = "https";
  if (size_t at = s.find("://"); at != std::string::npos) {
    scheme = core::text::lower(s.substr(0, at));
    s = s.substr(at + 3);
  }
  s = s.substr(0, s.find_first_of("/?#"));
  // User information may hold a colon of its own: in "user:pw@host:8443" the port is looked for
  // only after the "@".
  if (size_t at = s.rfind('@'); at != std::string::npos) s = s.substr(at + 1);
  std::string port;
  if (size_t colon = s.find(':'); colon != std::string::npos) {
    port = s.substr(colon + 1);
    // A colon with nothing or a non-number after it gives no port, not the default one, so
    // SameSiteOrigin refuses such a text.
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) return {scheme, ""};
    // Leading zeros go so that ports compare as texts: "0443" becomes "443". The limit of size - 1
    // keeps one digit, so "000" becomes "0".
    port.erase(0, std::min(port.find_first_not_of('0'), port.size() - 1));
  }
  // A scheme other than http and https has no default, so without a written port it matches
  // nothing in SameSiteOrigin.
  if (port.empty()) port = scheme == "http" ? "80" : scheme == "https" ? "443" : "";
  return {scheme, port};
}
}  // namespace

bool SameSiteOrigin(std::string_view a, std::string_view b) {
  if (!SameSiteHost(a, b)) return false;
  auto x = schemeAndPort(a);
  return !x.second.empty() && x == schemeAndPort(b);
}

std::string llmsToJson(const std::vector<LLM>& models) {
  json::Writer w;
  json::writeRecords<LLM>(w, models, kLLMFields);
  return w.take();
}

core::Result<std::vector<LLM>> llmsFromJson(const json::Json& j) {
  std::vector<LLM> out;
  if (j.is_null()) return out;
  if (!j.is_array()) return core::Error(json::kErrWrongType, "JSON 值的类型不符：模型列表应为数组");
  for (const auto& e : j) {
    // One entry that cannot be read fails the whole list; no shortened list is returned.
    TEVAKO_ASSIGN_OR_RETURN(auto m, json::readRecord<LLM>(e, kLLMFields));
    out.push_back(std::move(m));
  }
  return out;
}

std::string encodeState(const State& s) {
  json::Writer w(true);
  json::writeRecord<State>(w, s, kStateFields);
  return w.take();
}

core::Result<State> decodeState(std::string_view text) {
  TEVAKO_ASSIGN_OR_RETURN(auto j, json::parse(text));
  return json::readRecord<State>(j, kStateFields);
}

core::Result<State> Load() {
  TEVAKO_ASSIGN_OR_RETURN(std::string path, Path());
  State s = EmptyState();
  auto text = core::readFile(path);
  if (!text.ok() && !text.error().is(core::kFileNotFound)) return text.error();
  if (text.ok()) {
    // This replaces all of `s`, including the default theme from EmptyState, which is why an empty
    // theme is filled in again below. An unknown theme name stays until Save normalizes it.
    TEVAKO_ASSIGN_OR_RETURN(s, decodeState(*text));
    TEVAKO_RETURN_IF_ERROR(eachSecret(s, [](const std::string& v) { return UnprotectField(v); }));
    if (s.Theme.empty()) s.Theme = "titanium";
    s.Lang = NormalizeLang(s.Lang);
    // A file with a login but no accounts gets that login as its first account.
    if (s.Accounts.empty() && !s.Origin.empty() && !s.Token.empty()) s = s.Remember();
  }
  auto models = readModels();
  if (models.ok()) {
    // "models.bin" wins over models read from "session.json", even when its list is empty.
    s.Models = std::move(models).value();
  } else if (!models.error().is(core::kFileNotFound)) {
    return models.error();
  }
  return s;
}

core::Status Save(State s) {
  s.Theme = NormalizeTheme(s.Theme);
  s.Lang = NormalizeLang(s.Lang);
  // Models read from an older "session.json" may exist nowhere else, so they must be stored before
  // that file is overwritten without them.
  TEVAKO_RETURN_IF_ERROR(writeModels(s.Models));
  s.Models.clear();
  // Sealing changes only this function's by-value copy; the caller's State keeps its readable
  // secrets.
  TEVAKO_RETURN_IF_ERROR(eachSecret(s, [](const std::string& v) { return ProtectField(v); }));
  TEVAKO_ASSIGN_OR_RETURN(std::string path, Path());
  TEVAKO_RETURN_IF_ERROR(core::makeDirs(std::filesystem::path(path).parent_path()));
  return core::writeFileAtomic(path, encodeState(s), core::kModeSecret);
}

}  // namespace tevako::session
