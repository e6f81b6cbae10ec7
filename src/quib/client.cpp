#include "quib/client.h"

#include <fmt/format.h>

#include "core/text.h"
#include "httpx/status_error.h"
#include "httpx/url.h"

namespace tevako::quib {

namespace json = core::json;

namespace {

std::string trimmed(std::string_view s) { return std::string(core::text::trim(s)); }

core::Result<std::string> sitePath(std::string_view id) {
  TEVAKO_ASSIGN_OR_RETURN(std::string segment, httpx::pathSegment("站点 ID", core::text::trim(id)));
  return "/api/v1/quib/sites/" + segment;
}

core::Status requireToken(const Client& c) {
  if (c.Token.empty()) return apiError({401, "尚未登录 Identity"});
  return {};
}

template <class T>
using Decode = core::Status (*)(const json::ObjectReader&, T&);

core::Status readSite(const json::ObjectReader& r, Site& s) {
  TEVAKO_RETURN_IF_ERROR(r.read("uuid", s.UUID));
  TEVAKO_RETURN_IF_ERROR(r.read("domain", s.Domain));
  TEVAKO_RETURN_IF_ERROR(r.read("display_name", s.DisplayName));
  TEVAKO_RETURN_IF_ERROR(r.read("label", s.Label));
  TEVAKO_RETURN_IF_ERROR(r.read("owner_sub", s.OwnerSub));
  TEVAKO_RETURN_IF_ERROR(r.read("organization_uuid", s.OrganizationUUID));
  TEVAKO_RETURN_IF_ERROR(r.read("my_role", s.MyRole));
  TEVAKO_RETURN_IF_ERROR(r.read("initialized", s.Initialized));
  TEVAKO_RETURN_IF_ERROR(r.read("cms_client_uuid", s.CmsClientUUID));
  TEVAKO_RETURN_IF_ERROR(r.read("install_key", s.InstallKey));
  TEVAKO_RETURN_IF_ERROR(r.read("created", s.Created));
  TEVAKO_RETURN_IF_ERROR(r.read("updated", s.Updated));
  return {};
}

core::Status readAccessCode(const json::ObjectReader& r, AccessCode& a) {
  TEVAKO_RETURN_IF_ERROR(r.read("code", a.Code));
  TEVAKO_RETURN_IF_ERROR(r.read("session_url", a.SessionURL));
  TEVAKO_RETURN_IF_ERROR(r.read("expires_at", a.ExpiresAt));
  return {};
}

core::Status readMember(const json::ObjectReader& r, Member& m) {
  TEVAKO_RETURN_IF_ERROR(r.read("sub", m.Sub));
  TEVAKO_RETURN_IF_ERROR(r.read("role", m.Role));
  TEVAKO_RETURN_IF_ERROR(r.read("created_by", m.CreatedBy));
  TEVAKO_RETURN_IF_ERROR(r.read("created_at", m.CreatedAt));
  return {};
}

core::Status readKey(const json::ObjectReader& r, MemberLlmKey& k) {
  TEVAKO_RETURN_IF_ERROR(r.read("organization_uuid", k.OrganizationUUID));
  TEVAKO_RETURN_IF_ERROR(r.read("member_uuid", k.MemberUUID));
  TEVAKO_RETURN_IF_ERROR(r.read("key_uuid", k.KeyUUID));
  TEVAKO_RETURN_IF_ERROR(r.read("llm_api_key", k.LlmAPIKey));
  TEVAKO_RETURN_IF_ERROR(r.read("llm_base_url", k.LlmBaseURL));
  return {};
}

core::Status readProfile(const json::ObjectReader& r, Profile& p) {
  TEVAKO_RETURN_IF_ERROR(r.read("sub", p.Sub));
  TEVAKO_RETURN_IF_ERROR(r.read("name", p.Name));
  TEVAKO_RETURN_IF_ERROR(r.read("picture", p.Picture));
  TEVAKO_RETURN_IF_ERROR(r.read("email", p.Email));
  TEVAKO_RETURN_IF_ERROR(r.read("phone", p.Phone));
  TEVAKO_RETURN_IF_ERROR(r.read("updated", p.Updated));
  return {};
}

core::Status readRelease(const json::ObjectReader& r, ReleaseCheck& c) {
  TEVAKO_RETURN_IF_ERROR(r.read("has_update", c.HasUpdate));
  TEVAKO_RETURN_IF_ERROR(r.read("latest_version", c.LatestVersion));
  TEVAKO_RETURN_IF_ERROR(r.read("filename", c.Filename));
  TEVAKO_RETURN_IF_ERROR(r.read("package_hash", c.PackageHash));
  TEVAKO_RETURN_IF_ERROR(r.read("size_bytes", c.SizeBytes));
  return {};
}

core::Error undecodable(const core::Error& e) { return core::Error(fmt::format("响应无法解析: {}", e.message())); }

// "data" decoded as one record; absent or null data gives an empty record.
template <class T>
core::Result<T> one(const std::optional<json::Json>& data, Decode<T> read) {
  T out{};
  if (!data) return out;
  auto r = json::ObjectReader::of(*data);
  if (!r.ok()) return undecodable(r.error());
  if (auto st = read(*r, out); !st.ok()) return undecodable(st.error());
  return out;
}

template <class T>
core::Result<std::vector<T>> many(const std::optional<json::Json>& data, Decode<T> read) {
  std::vector<T> out;
  if (!data) return out;
  if (!data->is_array()) return undecodable(core::Error("data 应为数组"));
  for (const auto& e : *data) {
    T item{};
    if (!e.is_null()) {
      auto r = json::ObjectReader::of(e);
      if (!r.ok()) return undecodable(r.error());
      if (auto st = read(*r, item); !st.ok()) return undecodable(st.error());
    }
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace

std::string APIError::text() const {
  if (!Msg.empty()) return Msg;
  return fmt::format("请求失败 {}", Status);
}

core::Error apiError(APIError e) {
  std::string msg = e.text();
  return core::Error::withPayload(std::move(msg), std::move(e));
}

bool Unauthorized(const core::Error& err) {
  const APIError* e = err.as<APIError>();
  return e && e->Status == 401;
}
bool Conflict(const core::Error& err) {
  const APIError* e = err.as<APIError>();
  return e && e->Status == 409;
}
bool NotRegistered(const core::Error& err) { return Conflict(err); }

Client New(std::string_view baseURL) {
  Client c;
  c.BaseURL = trimmed(baseURL);
  while (!c.BaseURL.empty() && c.BaseURL.back() == '/') c.BaseURL.pop_back();
  c.HTTP = httpx::NewHTTPClient(kCallTimeout);
  return c;
}

Client Client::WithToken(std::string_view token) const {
  Client c = *this;
  c.Token = trimmed(token);
  return c;
}

Client Client::WithSiteKey(std::string_view key) const {
  Client c = *this;
  c.SiteKey = trimmed(key);
  return c;
}

core::Result<std::optional<json::Json>> Client::call(const core::Context& ctx, std::string_view method,
                                                     const std::string& path,
                                                     const std::optional<json::Json>& body) const {
  if (BaseURL.empty()) return core::Error("缺少中心地址");
  httpx::Request req;
  req.method = std::string(method);
  req.url = BaseURL + path;
  if (body) {
    req.body = json::write(*body);  // keys in sorted order
    req.headers.emplace_back("Content-Type", "application/json");
  }
  if (!Token.empty()) req.headers.emplace_back("Authorization", "Bearer " + Token);
  if (!SiteKey.empty()) req.headers.emplace_back("X-Quib-Site-Key", SiteKey);
  auto resp = HTTP.Do(ctx, req, kReplyLimit);
  if (!resp.ok()) return resp.error();
  bool ok = resp->status >= 200 && resp->status <= 299;
  // A cut reply would decode as no data at all and pass for an empty
  // success; a reply over the limit is an error instead.
  if (ok && resp->overLimit) return httpx::Read(std::move(*resp)).error();

  std::optional<json::Json> data;
  std::string msg;
  auto parsed = json::parse(resp->body);
  if (parsed.ok() && parsed->is_object()) {
    auto r = json::ObjectReader::of(*parsed);
    std::string m;
    if (r.ok() && r->read("msg", m).ok()) {
      msg = m;
      const json::Json* d = r->find("data");
      if (d && !d->is_null()) data = *d;
    }
  }
  if (ok) return data;
  std::string text(core::text::trim(msg));
  if (text.empty()) text = std::string(core::text::trim(resp->body));
  if (text.empty()) text = resp->statusLine;
  return apiError({resp->status, text});
}

core::Result<std::vector<Site>> Client::ListSites(const core::Context& ctx) const {
  TEVAKO_RETURN_IF_ERROR(requireToken(*this));
  TEVAKO_ASSIGN_OR_RETURN(auto data, call(ctx, "GET", "/api/v1/quib/sites", std::nullopt));
  return many<Site>(data, readSite);
}

core::Result<Site> Client::GetSite(const core::Context& ctx, std::string_view siteID) const {
  TEVAKO_RETURN_IF_ERROR(requireToken(*this));
  TEVAKO_ASSIGN_OR_RETURN(std::string site, sitePath(siteID));
  TEVAKO_ASSIGN_OR_RETURN(auto data, call(ctx, "GET", site, std::nullopt));
  return one<Site>(data, readSite);
}

core::Result<Site> Client::UpdateSite(const core::Context& ctx, std::string_view siteID,
                                      std::string_view displayName, std::string_view label) const {
  TEVAKO_RETURN_IF_ERROR(requireToken(*this));
  TEVAKO_ASSIGN_OR_RETURN(std::string site, sitePath(siteID));
  json::Json body = json::Json::object();
  if (!displayName.empty()) body["display_name"] = std::string(displayName);
  if (!label.empty()) body["label"] = std::string(label);
  TEVAKO_ASSIGN_OR_RETURN(auto data, call(ctx, "PATCH", site, body));
  return one<Site>(data, readSite);
}

core::Status Client::DeleteSite(const core::Context& ctx, std::string_view siteID) const {
  TEVAKO_RETURN_IF_ERROR(requireToken(*this));
  TEVAKO_ASSIGN_OR_RETURN(std::string site, sitePath(siteID));
  auto r = call(ctx, "DELETE", site, std::nullopt);
  if (!r.ok()) return r.error();
  return {};
}

core::Result<AccessCode> Client::CreateAccessCode(const core::Context& ctx, std::string_view siteID) const {
  TEVAKO_RETURN_IF_ERROR(requireToken(*this));
  TEVAKO_ASSIGN_OR_RETURN(std::string site, sitePath(siteID));
  TEVAKO_ASSIGN_OR_RETURN(auto data, call(ctx, "POST", site + "/access-codes", json::Json::object()));
  return one<AccessCode>(data, readAccessCode);
}

core::Result<Site> Client::Claim(const core::Context& ctx, std::string_view siteID) const {
  if (Token.empty() || SiteKey.empty()) return apiError({401, "claim 须同时提供 Identity 与站点管理密钥"});
  TEVAKO_ASSIGN_OR_RETURN(std::string site, sitePath(siteID));
  TEVAKO_ASSIGN_OR_RETURN(auto data, call(ctx, "POST", site + "/claim", json::Json::object()));
  return one<Site>(data, readSite);
}

core::Result<std::vector<Member>> Client::ListMembers(const core::Context& ctx, std::string_view siteID) const {
  TEVAKO_RETURN_IF_ERROR(requireToken(*this));
  TEVAKO_ASSIGN_OR_RETURN(std::string site, sitePath(siteID));
  TEVAKO_ASSIGN_OR_RETURN(auto data, call(ctx, "GET", site + "/members", std::nullopt));
  return many<Member>(data, readMember);
}

core::Result<Member> Client::InviteMember(const core::Context& ctx, std::string_view siteID,
                                          std::string_view sub) const {
  TEVAKO_RETURN_IF_ERROR(requireToken(*this));
  TEVAKO_ASSIGN_OR_RETURN(std::string site, sitePath(siteID));
  json::Json body = {{"sub", trimmed(sub)}};
  TEVAKO_ASSIGN_OR_RETURN(auto data, call(ctx, "POST", site + "/members", body));
  return one<Member>(data, readMember);
}

core::Status Client::RemoveMember(const core::Context& ctx, std::string_view siteID,
                                  std::string_view sub) const {
  TEVAKO_RETURN_IF_ERROR(requireToken(*this));
  TEVAKO_ASSIGN_OR_RETURN(std::string site, sitePath(siteID));
  TEVAKO_ASSIGN_OR_RETURN(std::string member, httpx::pathSegment("成员 ID", sub));
  auto r = call(ctx, "DELETE", site + "/members/" + member, std::nullopt);
  if (!r.ok()) return r.error();
  return {};
}

core::Result<Site> Client::Transfer(const core::Context& ctx, std::string_view siteID,
                                    std::string_view newOwnerSub) const {
  TEVAKO_RETURN_IF_ERROR(requireToken(*this));
  TEVAKO_ASSIGN_OR_RETURN(std::string site, sitePath(siteID));
  json::Json body = {{"new_owner_sub", trimmed(newOwnerSub)}};
  TEVAKO_ASSIGN_OR_RETURN(auto data, call(ctx, "POST", site + "/transfer", body));
  return one<Site>(data, readSite);
}

core::Result<MemberLlmKey> Client::GetOrgMemberLlmKey(const core::Context& ctx, std::string_view orgID) const {
  TEVAKO_RETURN_IF_ERROR(requireToken(*this));
  std::string id = trimmed(orgID);
  if (id.empty()) return core::Error("缺少组织编号");
  TEVAKO_ASSIGN_OR_RETURN(std::string org, httpx::pathSegment("组织 ID", id));
  TEVAKO_ASSIGN_OR_RETURN(auto data, call(ctx, "GET", "/api/v1/quib/orgs/" + org + "/llm/key", std::nullopt));
  return one<MemberLlmKey>(data, readKey);
}

core::Result<std::vector<Profile>> Client::IdentityProfiles(const core::Context& ctx,
                                                            const std::vector<std::string>& subs) const {
  TEVAKO_RETURN_IF_ERROR(requireToken(*this));
  if (subs.empty()) return std::vector<Profile>{};
  std::string query;
  for (const auto& s : subs) {
    std::string t = trimmed(s);
    if (t.empty()) continue;
    if (!query.empty()) query += '&';
    query += "subs=" + httpx::queryEscape(t);
  }
  TEVAKO_ASSIGN_OR_RETURN(auto data, call(ctx, "GET", "/api/v1/quib/identity-profiles?" + query, std::nullopt));
  return many<Profile>(data, readProfile);
}

core::Result<ReleaseCheck> Client::CheckRelease(const core::Context& ctx, std::string_view currentVersion) const {
  std::string path = "/api/v1/quib-release/check";
  std::string v = trimmed(currentVersion);
  if (!v.empty()) path += "?current_version=" + httpx::queryEscape(v);
  TEVAKO_ASSIGN_OR_RETURN(auto data, call(ctx, "GET", path, std::nullopt));
  return one<ReleaseCheck>(data, readRelease);
}

core::Result<std::string> Client::DownloadReleaseVersion(const core::Context& ctx, std::string_view version,
                                                         const Writer& writer) const {
  std::string v = trimmed(version);
  if (v.empty()) return core::Error("缺少版本号");
  TEVAKO_ASSIGN_OR_RETURN(std::string segment, httpx::pathSegment("版本号", v));
  return downloadRelease(ctx, "/api/v1/quib-release/packages/" + segment, writer);
}

core::Result<std::string> Client::DownloadReleaseLatest(const core::Context& ctx, const Writer& writer) const {
  return downloadRelease(ctx, "/api/v1/quib-release/latest", writer);
}

core::Result<std::string> Client::downloadRelease(const core::Context& ctx, const std::string& path,
                                                  const Writer& writer) const {
  if (BaseURL.empty()) return core::Error("缺少中心地址");
  if (!writer) return core::Error("缺少下载目标");
  httpx::Request req;
  req.url = BaseURL + path;
  std::string refusal;
  auto sink = [&](const httpx::Response& head, std::string_view chunk) -> core::Result<bool> {
    if (head.status >= 200 && head.status <= 299) {
      TEVAKO_RETURN_IF_ERROR(writer(chunk));
      return true;
    }
    refusal.append(chunk.substr(0, kRefusalTextLimit - refusal.size()));
    return refusal.size() < kRefusalTextLimit;
  };
  auto resp = HTTP.withTimeout(kReleaseDownloadTimeout).Stream(ctx, req, sink);
  if (!resp.ok()) return resp.error();
  if (resp->status < 200 || resp->status > 299) {
    std::string text(core::text::trim(refusal));
    return apiError({resp->status, text.empty() ? resp->statusLine : text});
  }
  return core::text::lowerAscii(core::text::trim(resp->header("X-Package-SHA256")));
}

}  // namespace tevako::quib
