// The operator's managed sites: the management clients, the 30 s site list
// cache with its site → organisation pairs, the lookups, the site and
// member page calls and the claim of locally known sites.
#include "app/quib_sites.h"

#include <utility>

#include "app/app.h"
#include "center/config.h"
#include "core/text.h"
#include "quibsites/sites.h"

namespace tevako::app {

namespace {

using core::text::trim;

void nullable(core::json::Writer& w, std::string_view key, const std::string& v) {
  w.key(key);
  if (v.empty()) {
    w.null();
  } else {
    w.string(v);
  }
}

core::json::Json parsed(const std::string& text) { return core::json::parse(text).valueOr(nullptr); }

std::string memberText(const quib::Member& m) {
  core::json::Writer w;
  w.beginObject().key("sub").string(m.Sub).key("role").string(m.Role);
  w.key("created_by").string(m.CreatedBy).key("created_at").string(m.CreatedAt).endObject();
  return w.take();
}

}  // namespace

// ---- records ----

QuibSiteView viewOfSite(const quib::Site& s) {
  QuibSiteView v;
  v.UUID = s.UUID;
  v.Domain = s.Domain;
  v.DisplayName = s.DisplayName;
  v.Label = s.Label;
  v.OwnerSub = s.OwnerSub;
  v.OrganizationUUID = s.OrganizationUUID;
  v.MyRole = s.MyRole;
  v.Initialized = s.Initialized;
  v.CmsClientUUID = s.CmsClientUUID;
  v.InstallKey = s.InstallKey;
  v.Created = s.Created;
  v.Updated = s.Updated;
  return v;
}

std::string toJson(const QuibSiteView& v) {
  core::json::Writer w;
  w.beginObject();
  w.key("uuid").string(v.UUID);
  w.key("domain").string(v.Domain);
  w.key("display_name").string(v.DisplayName);
  w.key("label").string(v.Label);
  nullable(w, "owner_sub", v.OwnerSub);
  nullable(w, "organization_uuid", v.OrganizationUUID);
  nullable(w, "my_role", v.MyRole);
  w.key("initialized").boolean(v.Initialized);
  nullable(w, "cms_client_uuid", v.CmsClientUUID);
  nullable(w, "install_key", v.InstallKey);
  w.key("created").string(v.Created);
  nullable(w, "updated", v.Updated);
  w.key("has_local_key").boolean(v.HasLocalKey);
  w.key("local_only").boolean(v.LocalOnly);
  w.key("ops_only").boolean(v.OpsOnly);
  w.endObject();
  return w.take();
}

std::string toJson(const std::vector<QuibSiteView>& list) {
  core::json::Writer w;
  w.beginArray();
  for (const auto& v : list) w.raw(toJson(v));
  w.endArray();
  return w.take();
}

core::json::Json memberJson(const quib::Member& m) { return parsed(memberText(m)); }

core::json::Json membersJson(const std::vector<quib::Member>& list) {
  core::json::Json out = core::json::Json::array();
  for (const auto& m : list) out.push_back(memberJson(m));
  return out;
}

core::json::Json siteJson(const quib::Site& s) { return parsed(toJson(viewOfSite(s))); }

core::json::Json profilesJson(const std::vector<quib::Profile>& list) {
  core::json::Json out = core::json::Json::array();
  for (const auto& p : list) {
    out.push_back({{"sub", p.Sub},
                   {"name", p.Name},
                   {"picture", p.Picture},
                   {"email", p.Email},
                   {"phone", p.Phone},
                   {"updated", p.Updated}});
  }
  return out;
}

bool canEnterSite(const QuibSiteView& v) {
  if (v.OpsOnly) return true;
  std::string_view role = trim(v.MyRole);
  return role == "owner" || role == "member";
}

// ---- the cache ----

void SiteListCache::invalidate() {
  std::lock_guard lock(mu_);
  fetched_.reset();
  subject_.clear();
  list_.clear();
  orgs_.clear();
}

void SiteListCache::remember(std::string_view subject, const std::vector<QuibSiteView>& list) {
  std::map<std::string, std::string> pairs;
  for (const auto& v : list) {
    std::string org(trim(v.OrganizationUUID));
    if (!v.UUID.empty() && !org.empty()) pairs[v.UUID] = org;
  }
  core::SysTime now = clock_->now();
  std::lock_guard lock(mu_);
  fetched_ = now;
  subject_ = std::string(trim(subject));
  list_ = list;
  for (auto& [site, org] : pairs) orgs_[site] = std::move(org);
}

std::optional<std::vector<QuibSiteView>> SiteListCache::cached(std::string_view subject) const {
  std::string_view sub = trim(subject);
  core::SysTime now = clock_->now();
  std::lock_guard lock(mu_);
  if (sub.empty() || sub != subject_ || !fetched_) return std::nullopt;
  if (now - *fetched_ > kMaxAge) return std::nullopt;
  return list_;
}

std::string SiteListCache::orgOf(std::string_view siteUUID) const {
  std::string id(trim(siteUUID));
  if (id.empty()) return "";
  std::lock_guard lock(mu_);
  auto it = orgs_.find(id);
  return it == orgs_.end() ? std::string() : it->second;
}

void SiteListCache::rememberOrg(std::string_view siteUUID, std::string_view orgUUID) {
  std::string id(trim(siteUUID)), org(trim(orgUUID));
  if (id.empty() || org.empty()) return;
  std::lock_guard lock(mu_);
  orgs_[id] = org;
}

std::string App::cachedOrgUUIDForSite(std::string_view uuid) const { return siteList_.orgOf(uuid); }

void App::invalidateQuibSitesListCache() { siteList_.invalidate(); }

// ---- clients ----

core::Result<quib::Client> App::quibBaseClient() {
  TEVAKO_ASSIGN_OR_RETURN(center::Config cfg, center::Load());
  if (cfg.CenterBaseURL.empty()) return errString("缺少中心地址（center.json 的 center_base_url）");
  if (seams_.managementClient) return seams_.managementClient(cfg.CenterBaseURL);
  return quib::New(cfg.CenterBaseURL);
}

core::Result<quib::Client> App::quibIdentityClient() {
  TEVAKO_ASSIGN_OR_RETURN(std::string token, ensureIdentityToken());
  TEVAKO_ASSIGN_OR_RETURN(quib::Client c, quibBaseClient());
  return c.WithToken(trim(token));
}

core::Error App::wrapQuibIdentity(const core::Error& err) {
  if (!quib::Unauthorized(err)) return err;
  logStep(snapshot().Origin, "核对 Identity", err.message());
  (void)update([](session::State st) -> core::Result<session::State> { return st.ClearIdentity(); });
  return errString("Identity 已失效，请重新登录");
}

// ---- the list and its lookups ----

core::Result<std::vector<QuibSiteView>> App::listQuibSitesFromCenter(bool useCache) {
  session::State st = snapshot();
  if (trim(st.IdentityAccess).empty()) return std::vector<QuibSiteView>{};
  std::string subject(trim(st.IdentitySub));
  if (useCache) {
    if (auto hit = siteList_.cached(subject)) return std::move(*hit);
  }
  TEVAKO_ASSIGN_OR_RETURN(quib::Client c, quibIdentityClient());
  core::Result<std::vector<quib::Site>> sites = c.ListSites(context());
  if (!sites.ok()) return wrapQuibIdentity(sites.error());
  std::vector<QuibSiteView> views;
  for (const auto& s : *sites) views.push_back(viewOfSite(s));
  siteList_.remember(subject, views);
  return views;
}

core::Result<QuibSiteView> App::lookupQuibSiteByUUID(std::string_view uuid) {
  std::string id(trim(uuid));
  TEVAKO_ASSIGN_OR_RETURN(std::vector<QuibSiteView> list, listQuibSitesFromCenter(true));
  for (auto& v : list) {
    if (v.UUID == id) return std::move(v);
  }
  return errString("站点不在本机或云端列表中");
}

core::Result<QuibSiteView> App::lookupQuibSiteByDomain(std::string_view domainText) {
  TEVAKO_ASSIGN_OR_RETURN(std::vector<QuibSiteView> list, listQuibSitesFromCenter(true));
  if (list.empty()) return errString("还没有关联站点，请到运营中心绑定后再同步");
  std::string domain = session::SiteDomainOf(domainText);
  if (domain.empty()) return errString("缺少站点域名");
  std::string last(trim(snapshot().LastSiteUUID));
  const QuibSiteView* first = nullptr;
  for (const auto& v : list) {
    if (core::text::lower(v.Domain) != domain) continue;
    if (!last.empty() && v.UUID == last) return v;
    if (!first) first = &v;
  }
  if (!first) return errString("该域名不在你的站点列表中");
  return *first;
}

// ---- the page calls ----

core::Result<std::vector<QuibSiteView>> App::ListQuibSites() { return listQuibSitesFromCenter(false); }

core::Result<QuibSiteView> App::GetQuibSite(const std::string& uuid) {
  TEVAKO_ASSIGN_OR_RETURN(QuibSiteView v, lookupQuibSiteByUUID(uuid));
  if (v.OpsOnly) return v;
  TEVAKO_ASSIGN_OR_RETURN(quib::Client c, quibIdentityClient());
  core::Result<quib::Site> s = c.GetSite(context(), trim(uuid));
  if (!s.ok()) return wrapQuibIdentity(s.error());
  QuibSiteView fresh = viewOfSite(*s);
  fresh.HasLocalKey = v.HasLocalKey;
  fresh.OpsOnly = v.OpsOnly;
  return fresh;
}

core::Result<QuibSiteView> App::CreateQuibSite(const std::string&, const std::string&, const std::string&) {
  return errString("本客户端不负责建站与部署，请从中心站点列表进入已就绪站点");
}

core::Result<QuibSiteView> App::UpdateQuibSite(const std::string& uuid, const std::string& displayName,
                                               const std::string& label) {
  TEVAKO_ASSIGN_OR_RETURN(quib::Client c, quibIdentityClient());
  core::Result<quib::Site> s = c.UpdateSite(context(), trim(uuid), displayName, label);
  if (!s.ok()) return wrapQuibIdentity(s.error());
  (void)quibsites::UpdateMeta(trim(uuid), s->Domain, s->DisplayName, s->Label);
  QuibSiteView v = viewOfSite(*s);
  core::Result<quibsites::Found> rec = quibsites::Get(uuid);
  v.HasLocalKey = rec.ok() && rec->found && !trim(rec->record.ManagementKey).empty();
  invalidateQuibSitesListCache();
  return v;
}

core::Status App::DeleteQuibSite(const std::string& uuid) {
  std::string id(trim(uuid));
  auto removeLocal = [&]() -> core::Status {
    core::Status s = quibsites::Remove(id);
    invalidateQuibSitesListCache();
    return s;
  };
  if (quibsites::IsLocalOpsID(id)) return removeLocal();
  core::Result<quibsites::Found> rec = quibsites::Get(id);
  if (rec.ok() && rec->found && rec->record.OpsOnly && trim(rec->record.ManagementKey).empty()) {
    return removeLocal();
  }
  TEVAKO_ASSIGN_OR_RETURN(quib::Client c, quibIdentityClient());
  core::Status d = c.DeleteSite(context(), id);
  if (!d.ok()) return wrapQuibIdentity(d.error());
  (void)quibsites::Remove(id);
  invalidateQuibSitesListCache();
  return {};
}

core::Result<std::vector<quib::Member>> App::ListQuibMembers(const std::string& uuid) {
  TEVAKO_ASSIGN_OR_RETURN(quib::Client c, quibIdentityClient());
  auto r = c.ListMembers(context(), uuid);
  if (!r.ok()) return wrapQuibIdentity(r.error());
  return r;
}

core::Result<quib::Member> App::InviteQuibMember(const std::string& uuid, const std::string& sub) {
  TEVAKO_ASSIGN_OR_RETURN(quib::Client c, quibIdentityClient());
  auto r = c.InviteMember(context(), uuid, sub);
  if (!r.ok()) return wrapQuibIdentity(r.error());
  return r;
}

core::Status App::RemoveQuibMember(const std::string& uuid, const std::string& sub) {
  TEVAKO_ASSIGN_OR_RETURN(quib::Client c, quibIdentityClient());
  core::Status r = c.RemoveMember(context(), uuid, sub);
  if (!r.ok()) return wrapQuibIdentity(r.error());
  return r;
}

core::Result<quib::Site> App::TransferQuibSite(const std::string& uuid, const std::string& newOwnerSub) {
  TEVAKO_ASSIGN_OR_RETURN(quib::Client c, quibIdentityClient());
  auto r = c.Transfer(context(), uuid, newOwnerSub);
  if (!r.ok()) return wrapQuibIdentity(r.error());
  return r;
}

core::Result<std::vector<quib::Profile>> App::QuibIdentityProfiles(const std::vector<std::string>& subs) {
  TEVAKO_ASSIGN_OR_RETURN(quib::Client c, quibIdentityClient());
  auto r = c.IdentityProfiles(context(), subs);
  if (!r.ok()) return wrapQuibIdentity(r.error());
  return r;
}

// ---- claims ----

void App::autoClaimLocalSites() {
  core::Result<quib::Client> c = quibIdentityClient();
  if (!c.ok()) return;
  core::Result<std::vector<quibsites::Record>> records = quibsites::Load();
  if (!records.ok()) return;
  for (const auto& r : *records) {
    std::string key(trim(r.ManagementKey));
    if (key.empty() || r.UUID.empty() || quibsites::IsLocalOpsID(r.UUID) || r.OpsOnly) continue;
    core::Result<quib::Site> claimed = c->WithSiteKey(key).Claim(context(), r.UUID);
    if (claimed.ok()) {
      (void)quibsites::MarkClaimed(r.UUID, true);
      continue;
    }
    if (quib::Unauthorized(claimed.error())) {
      (void)wrapQuibIdentity(claimed.error());
      return;
    }
    // Claimed already (409) or refused for this site only: the next one.
  }
}

}  // namespace tevako::app
