#include "session/state.h"

#include <algorithm>
#include <filesystem>

#include "core/files.h"
#include "core/text.h"
#include "rundir/rundir.h"
#include "session/seal.h"

namespace tevako::session {

namespace json = core::json;

namespace {

constexpr const char* kThemes[] = {"titanium", "sage",    "amber",   "copper",
                                   "linear",   "crimson", "emerald", "terracotta"};

core::Result<std::string> configDir() { return rundir::Ensure(); }

void stringList(json::Writer& w, const std::vector<std::string>& list) {
  w.beginArray();
  for (const auto& s : list) w.string(s);
  w.endArray();
}

void writeLLM(json::Writer& w, const LLM& m) {
  w.beginObject();
  w.key("id").string(m.ID);
  w.key("name").string(m.Name);
  w.key("baseURL").string(m.BaseURL);
  w.key("model").string(m.Model);
  w.key("token").string(m.Token);
  w.key("text").boolean(m.Text);
  w.key("image").boolean(m.Image);
  if (m.Paint) w.key("paint").boolean(true);
  w.key("video").boolean(m.Video);
  if (m.Vector) w.key("vector").boolean(true);
  if (m.Off) w.key("off").boolean(true);
  if (m.MaxContext != 0) w.key("max_context").number(m.MaxContext);
  w.endObject();
}

core::Result<LLM> llmFromJson(const json::Json& j) {
  TEVAKO_ASSIGN_OR_RETURN(auto r, json::ObjectReader::of(j));
  LLM m;
  TEVAKO_RETURN_IF_ERROR(r.read("id", m.ID));
  TEVAKO_RETURN_IF_ERROR(r.read("name", m.Name));
  TEVAKO_RETURN_IF_ERROR(r.read("baseURL", m.BaseURL));
  TEVAKO_RETURN_IF_ERROR(r.read("model", m.Model));
  TEVAKO_RETURN_IF_ERROR(r.read("token", m.Token));
  TEVAKO_RETURN_IF_ERROR(r.read("text", m.Text));
  TEVAKO_RETURN_IF_ERROR(r.read("image", m.Image));
  TEVAKO_RETURN_IF_ERROR(r.read("paint", m.Paint));
  TEVAKO_RETURN_IF_ERROR(r.read("video", m.Video));
  TEVAKO_RETURN_IF_ERROR(r.read("vector", m.Vector));
  TEVAKO_RETURN_IF_ERROR(r.read("off", m.Off));
  TEVAKO_RETURN_IF_ERROR(r.read("max_context", m.MaxContext));
  return m;
}

// Each element of the array `key` of `r` read with `from`; absent or null
// leaves `out` as it was.
template <class T, class F>
core::Status readList(const json::ObjectReader& r, std::string_view key, std::vector<T>& out, F from) {
  const json::Json* list = r.find(key);
  if (!list || list->is_null()) return {};
  if (!list->is_array())
    return core::Error(json::kErrWrongType, "JSON 值的类型不符：字段 \"" + std::string(key) + "\" 应为数组");
  std::vector<T> items;
  for (const auto& e : *list) {
    TEVAKO_ASSIGN_OR_RETURN(auto item, from(e));
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

core::Result<Account> accountFromJson(const json::Json& j) {
  TEVAKO_ASSIGN_OR_RETURN(auto r, json::ObjectReader::of(j));
  Account a;
  TEVAKO_RETURN_IF_ERROR(r.read("origin", a.Origin));
  TEVAKO_RETURN_IF_ERROR(r.read("token", a.Token));
  TEVAKO_RETURN_IF_ERROR(r.read("username", a.Username));
  TEVAKO_RETURN_IF_ERROR(r.read("perms", a.Perms));
  return a;
}

core::Result<MCPServer> mcpFromJson(const json::Json& j) {
  TEVAKO_ASSIGN_OR_RETURN(auto r, json::ObjectReader::of(j));
  MCPServer m;
  TEVAKO_RETURN_IF_ERROR(r.read("name", m.Name));
  TEVAKO_RETURN_IF_ERROR(r.read("url", m.URL));
  TEVAKO_RETURN_IF_ERROR(r.read("headers", m.Headers));
  return m;
}

// Applies `fn` (seal or open) to every secret field of `s`.
template <class F>
core::Status eachSecret(State& s, F fn) {
  for (std::string* f : {&s.Token, &s.IdentityAccess, &s.IdentityRefresh, &s.IdentityIDToken}) {
    TEVAKO_ASSIGN_OR_RETURN(*f, fn(*f));
  }
  for (auto& a : s.Accounts) {
    TEVAKO_ASSIGN_OR_RETURN(a.Token, fn(a.Token));
  }
  for (auto& m : s.MCPServers) {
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
      existing = std::move(a);
      return s;
    }
  }
  s.Accounts.push_back(std::move(a));
  return s;
}

State State::DropCurrent() const {
  State s = *this;
  std::erase_if(s.Accounts, [&](const Account& a) { return a.Origin == Origin && a.Username == Username; });
  return s;
}

State State::ClearIdentity() const {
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
  return !x.empty() && x == bareSiteHost(b);
}

std::string llmsToJson(const std::vector<LLM>& models) {
  json::Writer w;
  w.beginArray();
  for (const auto& m : models) writeLLM(w, m);
  w.endArray();
  return w.take();
}

core::Result<std::vector<LLM>> llmsFromJson(const json::Json& j) {
  std::vector<LLM> out;
  if (j.is_null()) return out;
  if (!j.is_array()) return core::Error(json::kErrWrongType, "JSON 值的类型不符：模型列表应为数组");
  for (const auto& e : j) {
    TEVAKO_ASSIGN_OR_RETURN(auto m, llmFromJson(e));
    out.push_back(std::move(m));
  }
  return out;
}

std::string encodeState(const State& s) {
  json::Writer w(true);
  auto opt = [&](const char* key, const std::string& v) {
    if (!v.empty()) w.key(key).string(v);
  };
  w.beginObject();
  w.key("origin").string(s.Origin);
  w.key("token").string(s.Token);
  w.key("username").string(s.Username);
  w.key("theme").string(s.Theme);
  w.key("model").string(s.Model);
  w.key("perms");
  if (s.Perms.empty()) w.null(); else stringList(w, s.Perms);
  w.key("accounts");
  if (s.Accounts.empty()) {
    w.null();
  } else {
    w.beginArray();
    for (const auto& a : s.Accounts) {
      w.beginObject();
      w.key("origin").string(a.Origin);
      w.key("token").string(a.Token);
      w.key("username").string(a.Username);
      w.key("perms");
      if (a.Perms.empty()) w.null(); else stringList(w, a.Perms);
      w.endObject();
    }
    w.endArray();
  }
  w.key("lang").string(s.Lang);
  opt("identityAccess", s.IdentityAccess);
  opt("identityRefresh", s.IdentityRefresh);
  if (s.IdentityExpires != 0) w.key("identityExpires").number(s.IdentityExpires);
  opt("identitySub", s.IdentitySub);
  opt("identityName", s.IdentityName);
  opt("identityPicture", s.IdentityPicture);
  opt("identityEmail", s.IdentityEmail);
  opt("identityPhone", s.IdentityPhone);
  opt("identityIDToken", s.IdentityIDToken);
  opt("lastIdentitySub", s.LastIdentitySub);
  opt("lastIdentityName", s.LastIdentityName);
  opt("lastIdentityPicture", s.LastIdentityPicture);
  opt("lastIdentityEmail", s.LastIdentityEmail);
  opt("lastIdentityPhone", s.LastIdentityPhone);
  opt("lastSiteDomain", s.LastSiteDomain);
  opt("lastSiteUUID", s.LastSiteUUID);
  if (s.DeleteAllow) w.key("deleteAllow").boolean(true);
  if (!s.Models.empty()) {
    w.key("models").beginArray();
    for (const auto& m : s.Models) writeLLM(w, m);
    w.endArray();
  }
  if (s.OfficialOff) w.key("officialOff").boolean(true);
  if (!s.AgentModels.empty()) {
    w.key("agentModels").beginObject();
    for (const auto& [k, v] : s.AgentModels) w.key(k).string(v);
    w.endObject();
  }
  if (!s.ExtTools.empty()) {
    w.key("extTools");
    stringList(w, s.ExtTools);
  }
  if (!s.MCPServers.empty()) {
    w.key("mcpServers").beginArray();
    for (const auto& m : s.MCPServers) {
      w.beginObject();
      w.key("name").string(m.Name);
      w.key("url").string(m.URL);
      if (!m.Headers.empty()) {
        w.key("headers").beginObject();
        for (const auto& [k, v] : m.Headers) w.key(k).string(v);
        w.endObject();
      }
      w.endObject();
    }
    w.endArray();
  }
  w.endObject();
  return w.take();
}

core::Result<State> decodeState(std::string_view text) {
  TEVAKO_ASSIGN_OR_RETURN(auto j, json::parse(text));
  TEVAKO_ASSIGN_OR_RETURN(auto r, json::ObjectReader::of(j));
  State s;
  for (auto [key, field] : std::initializer_list<std::pair<const char*, std::string*>>{
           {"origin", &s.Origin},
           {"token", &s.Token},
           {"username", &s.Username},
           {"theme", &s.Theme},
           {"model", &s.Model},
           {"lang", &s.Lang},
           {"identityAccess", &s.IdentityAccess},
           {"identityRefresh", &s.IdentityRefresh},
           {"identitySub", &s.IdentitySub},
           {"identityName", &s.IdentityName},
           {"identityPicture", &s.IdentityPicture},
           {"identityEmail", &s.IdentityEmail},
           {"identityPhone", &s.IdentityPhone},
           {"identityIDToken", &s.IdentityIDToken},
           {"lastIdentitySub", &s.LastIdentitySub},
           {"lastIdentityName", &s.LastIdentityName},
           {"lastIdentityPicture", &s.LastIdentityPicture},
           {"lastIdentityEmail", &s.LastIdentityEmail},
           {"lastIdentityPhone", &s.LastIdentityPhone},
           {"lastSiteDomain", &s.LastSiteDomain},
           {"lastSiteUUID", &s.LastSiteUUID},
       }) {
    TEVAKO_RETURN_IF_ERROR(r.read(key, *field));
  }
  TEVAKO_RETURN_IF_ERROR(r.read("perms", s.Perms));
  TEVAKO_RETURN_IF_ERROR(readList(r, "accounts", s.Accounts, accountFromJson));
  TEVAKO_RETURN_IF_ERROR(r.read("identityExpires", s.IdentityExpires));
  TEVAKO_RETURN_IF_ERROR(r.read("deleteAllow", s.DeleteAllow));
  TEVAKO_RETURN_IF_ERROR(readList(r, "models", s.Models, llmFromJson));
  TEVAKO_RETURN_IF_ERROR(r.read("officialOff", s.OfficialOff));
  TEVAKO_RETURN_IF_ERROR(r.read("agentModels", s.AgentModels));
  TEVAKO_RETURN_IF_ERROR(r.read("extTools", s.ExtTools));
  TEVAKO_RETURN_IF_ERROR(readList(r, "mcpServers", s.MCPServers, mcpFromJson));
  return s;
}

core::Result<State> Load() {
  TEVAKO_ASSIGN_OR_RETURN(std::string path, Path());
  State s = EmptyState();
  auto text = core::readFile(path);
  if (!text.ok() && !text.error().is(core::kFileNotFound)) return text.error();
  if (text.ok()) {
    TEVAKO_ASSIGN_OR_RETURN(s, decodeState(*text));
    TEVAKO_RETURN_IF_ERROR(eachSecret(s, [](const std::string& v) { return UnprotectField(v); }));
    if (s.Theme.empty()) s.Theme = "titanium";
    s.Lang = NormalizeLang(s.Lang);
    if (s.Accounts.empty() && !s.Origin.empty() && !s.Token.empty()) s = s.Remember();
  }
  auto models = readModels();
  if (models.ok()) {
    s.Models = std::move(models).value();
  } else if (!models.error().is(core::kFileNotFound)) {
    return models.error();
  }
  return s;
}

core::Status Save(State s) {
  s.Theme = NormalizeTheme(s.Theme);
  s.Lang = NormalizeLang(s.Lang);
  TEVAKO_RETURN_IF_ERROR(writeModels(s.Models));
  s.Models.clear();
  TEVAKO_RETURN_IF_ERROR(eachSecret(s, [](const std::string& v) { return ProtectField(v); }));
  TEVAKO_ASSIGN_OR_RETURN(std::string path, Path());
  TEVAKO_RETURN_IF_ERROR(core::makeDirs(std::filesystem::path(path).parent_path()));
  return core::writeFileAtomic(path, encodeState(s), core::kModeSecret);
}

}  // namespace tevako::session
