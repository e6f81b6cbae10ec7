// The organisation's models: the organisation of the current site, the
// member key and model names (cached 30 minutes per organisation and
// identity), the page's briefs and the Qwen chat model every turn runs on.
#include <utility>

#include "app/app.h"
#include "app/models.h"
#include "center/config.h"
#include "core/text.h"

namespace tevako::app {

namespace {

using core::text::trim;

// A client factory set in the seams wins over the real client; either way the client gets the same
// 20-second limit.
httpx::Client listingHTTP(const Seams& seams) {
  constexpr std::chrono::seconds kListTimeout{20};
  if (seams.http) return seams.http(kListTimeout);
  return httpx::NewHTTPClient(kListTimeout);
}

}  // namespace

// Drops the entry and the failure mark together, so the next listing fetches at once instead of
// being held back by a recent failure. As the lock is held during a fetch, this call waits for one
// that is under way.
void App::clearOfficialKeyCache() {
  std::lock_guard lock(memberKeys_.mu);
  memberKeys_.entry.reset();
  memberKeys_.failure.reset();
}

// Stops at the first source that names an organisation: the cached one, the site view, then
// GetSite. A failed look-up of the site view ends the search with its error; GetSite is not tried
// after it.
core::Result<std::string> App::resolveSiteOrgUUID(const session::State& st) {
  std::string site(trim(st.LastSiteUUID));
  if (site.empty()) return errString("请先选择站点后再使用组织模型");
  if (std::string org = cachedOrgUUIDForSite(site); !org.empty()) return org;
  TEVAKO_ASSIGN_OR_RETURN(QuibSiteView v, lookupQuibSiteByUUID(site));
  if (std::string org(trim(v.OrganizationUUID)); !org.empty()) return org;
  // GetSite is asked as the logged-in identity, so the step is skipped without a login, and also
  // for a view marked OpsOnly; both then end in the error below.
  if (st.IdentityLoggedIn() && !v.OpsOnly) {
    TEVAKO_ASSIGN_OR_RETURN(quib::Client c, quibIdentityClient());
    core::Result<quib::Site> s = c.GetSite(context(), site);
    if (!s.ok()) return wrapQuibIdentity(s.error());
    if (std::string org(trim(s->OrganizationUUID)); !org.empty()) {
      siteList_.rememberOrg(site, org);
      return org;
    }
  }
  return errString("当前站点未归属组织，无法领取成员 Key");
}

// Takes memberKeys_.mu itself, and a std::mutex cannot be locked twice by one thread, so no caller
// may hold it. Early error returns leave the old entry as it was.
core::Result<std::pair<std::vector<std::string>, quib::MemberLlmKey>> App::ensureMemberKeyAndModels(
    std::string_view orgUUID) {
  std::string org(trim(orgUUID));
  // Held across the whole fetch: concurrent callers wait for this one and
  // then find its entry.
  std::lock_guard lock(memberKeys_.mu);
  // Read after the lock is obtained, so a caller that waited for another fetch compares the entry
  // with the identity of now, not of before the wait.
  std::string subject(trim(snapshot().IdentitySub));
  const core::SysTime now = seams_.clock->now();
  if (const auto& e = memberKeys_.entry) {
    // The age test is strict: an entry 29 minutes 59 seconds old still serves, one of exactly 30
    // minutes does not. An entry without names never serves, so it is fetched again on the next
    // call.
    if (trim(e->org) == org && trim(e->subject) == subject && now - e->at < MemberKeyCache::kMaxAge &&
        !trim(e->key.LlmAPIKey).empty() && !trim(e->key.LlmBaseURL).empty() && !e->names.empty()) {
      return std::pair{e->names, e->key};
    }
  }
  TEVAKO_ASSIGN_OR_RETURN(quib::Client c, quibIdentityClient());
  core::Result<quib::MemberLlmKey> key = c.GetOrgMemberLlmKey(context(), org);
  if (!key.ok()) return wrapQuibIdentity(key.error());
  if (trim(key->LlmAPIKey).empty() || trim(key->LlmBaseURL).empty()) {
    return errString("中心未返回成员 Key 或推理地址");
  }
  TEVAKO_ASSIGN_OR_RETURN(std::vector<std::string> names,
                          fetchInferenceModels(context(), key->LlmBaseURL, key->LlmAPIKey, listingHTTP(seams_)));
  // An empty listing falls back to the single model named in the centre's config. A config that
  // fails to load is passed over here, and the names stay empty.
  if (names.empty()) {
    core::Result<center::Config> cfg = center::Load();
    if (cfg.ok() && !trim(cfg->OfficialModel).empty()) names.push_back(std::string(trim(cfg->OfficialModel)));
  }
  // The clock is read again, so the 30 minutes count from the end of the fetch, not its start. The
  // entry copies key and names before the return below moves them away.
  memberKeys_.entry = MemberKeyCache::Entry{org, subject, *key, names, seams_.clock->now()};
  return std::pair{std::move(names), std::move(key).value()};
}

core::Result<std::vector<std::string>> App::listMemberModels() {
  session::State st = snapshot();
  if (!st.IdentityLoggedIn()) return errString("请先登录 Identity");
  TEVAKO_ASSIGN_OR_RETURN(std::string org, resolveSiteOrgUUID(st));
  TEVAKO_ASSIGN_OR_RETURN(auto got, ensureMemberKeyAndModels(org));
  return std::move(got.first);
}

// Reports no errors: a missing login, a recent failure and a failed listing all give an empty
// list.
std::vector<ModelBrief> App::memberModelBriefs() {
  session::State st = snapshot();
  if (st.OfficialOff || !st.IdentityLoggedIn()) return {};
  std::string subject(trim(st.IdentitySub));
  {
    // The lock lives in its own block because listMemberModels takes the same mutex further down;
    // still holding it there would deadlock.
    std::lock_guard lock(memberKeys_.mu);
    const core::SysTime now = seams_.clock->now();
    // The names of the same identity, whatever organisation they were
    // fetched for: the next listing (a chat turn) brings the new ones.
    if (const auto& e = memberKeys_.entry) {
      if (trim(e->subject) == subject && now - e->at < MemberKeyCache::kMaxAge && !e->names.empty()) {
        return memberBriefsFromNames(e->names);
      }
    }
    // After a failure this identity gets an empty list without a request: at 14 seconds still so,
    // at 15 it is tried again. Only this method reads the mark, so direct calls of
    // listMemberModels are not held back. A later success leaves the mark, but the entry is looked
    // at first.
    if (const auto& f = memberKeys_.failure) {
      if (f->subject == subject && now - f->at < MemberKeyCache::kFailureHold) return {};
    }
  }
  core::Result<std::vector<std::string>> names = listMemberModels();
  if (!names.ok() || names->empty()) {
    std::lock_guard lock(memberKeys_.mu);
    memberKeys_.failure = MemberKeyCache::Failure{subject, seams_.clock->now()};
    return {};
  }
  return memberBriefsFromNames(*names);
}

core::Result<kernel::llm::Remote> App::officialRemoteWithModel(std::string_view modelName) {
  session::State st = snapshot();
  if (!st.IdentityLoggedIn()) return errString("请先登录 Identity 以使用组织模型");
  TEVAKO_ASSIGN_OR_RETURN(std::string org, resolveSiteOrgUUID(st));
  TEVAKO_ASSIGN_OR_RETURN(center::Config cfg, center::Load());
  TEVAKO_ASSIGN_OR_RETURN(auto got, ensureMemberKeyAndModels(org));
  auto& [names, key] = got;
  // The name asked for comes first, then the configured one, then the first listed. A name that
  // was asked for is not checked against the list.
  std::string name(trim(modelName));
  if (name.empty()) name = std::string(trim(cfg.OfficialModel));
  if (name.empty() && !names.empty()) name = names.front();
  if (name.empty()) return errString("组织模型列表为空，请在 center.json 配置 official_model");
  session::LLM m;
  m.ID = "member:" + name;
  m.Name = name;
  m.Model = name;
  m.BaseURL = key.LlmBaseURL;
  m.Token = key.LlmAPIKey;
  m.Text = true;
  return remoteOf(m);
}

// An empty Remote stands for every failure, so callers have to test Ready() before using the
// result.
kernel::llm::Remote App::resolveChatQwenRemote() {
  session::State st = snapshot();
  if (st.OfficialOff || !st.IdentityLoggedIn()) return {};
  std::vector<std::string> names;
  core::Result<std::vector<std::string>> listed = listMemberModels();
  if (listed.ok() && !listed->empty()) {
    names = std::move(listed).value();
  } else {
    // The briefs accept cached names of the same identity even when fetched for another
    // organisation, so they can still offer names after the listing above failed.
    for (const auto& b : memberModelBriefs()) {
      auto [n, ok] = memberModelName(b.id);
      if (ok && !n.empty()) names.push_back(n);
    }
  }
  std::string preferred;
  if (isMemberModelID(st.Model)) preferred = memberModelName(st.Model).first;
  std::string name = pickMemberQwenName(names, preferred);
  if (name.empty()) return {};
  core::Result<kernel::llm::Remote> r = officialRemoteWithModel(name);
  if (!r.ok() || !r->Ready()) return {};
  return std::move(r).value();
}

}  // namespace tevako::app
