/*
 * Talks to the site service over HTTP and turns its JSON replies into typed records. A Client is a
 * plain value: New sets the address and the HTTP client, and WithToken and WithSiteKey return
 * copies carrying a credential. The JSON calls build a path, go through call(), which yields the
 * reply's "data" or an error, and decode that data with one() or many() and a field table.
 * Downloads go around call() and stream to the caller's writer. Refusals carry an APIError, from
 * which the status tests read the code.
 */
#include "quib/client.h"

#include <fmt/format.h>

#include "core/json_fields.h"
#include "core/text.h"
#include "httpx/status_error.h"
#include "httpx/url.h"

namespace tevako::quib {

namespace json = core::json;

namespace {

std::string trimmed(std::string_view s) { return std::string(core::text::trim(s)); }

// An identifier that pathSegment refuses ends the calling method before a request is sent.
// Trimming comes first, so " s1 " and "s1" give the same path.
core::Result<std::string> sitePath(std::string_view id) {
  TEVAKO_ASSIGN_OR_RETURN(std::string segment, httpx::pathSegment("站点 ID", core::text::trim(id)));
  return "/api/v1/quib/sites/" + segment;
}

// A missing token is reported as status 401, the same as a refusal by the server, so
// Unauthorized() is true for both and callers need one check.
core::Status requireToken(const Client& c) {
  if (c.Token.empty()) return apiError({401, "尚未登录 Identity"});
  return {};
}

// T cannot be deduced from a plain array through a span, which is why callers name it, as in
// one<Site>(data, kSiteFields).
template <class T>
using Fields = std::span<const json::Field<T>>;

// The records of the service's replies, as it sends them.
constexpr json::Field<Site> kSiteFields[] = {
    {"uuid", &Site::UUID},
    {"domain", &Site::Domain},
    {"display_name", &Site::DisplayName},
    {"label", &Site::Label},
    {"owner_sub", &Site::OwnerSub},
    {"organization_uuid", &Site::OrganizationUUID},
    {"my_role", &Site::MyRole},
    {"initialized", &Site::Initialized},
    {"cms_client_uuid", &Site::CmsClientUUID},
    {"install_key", &Site::InstallKey},
    {"created", &Site::Created},
    {"updated", &Site::Updated},
};

constexpr json::Field<AccessCode> kAccessCodeFields[] = {
    {"code", &AccessCode::Code},
    {"session_url", &AccessCode::SessionURL},
    {"expires_at", &AccessCode::ExpiresAt},
};

constexpr json::Field<Member> kMemberFields[] = {
    {"sub", &Member::Sub},
    {"role", &Member::Role},
    {"created_by", &Member::CreatedBy},
    {"created_at", &Member::CreatedAt},
};

constexpr json::Field<MemberLlmKey> kKeyFields[] = {
    {"organization_uuid", &MemberLlmKey::OrganizationUUID},
    {"member_uuid", &MemberLlmKey::MemberUUID},
    {"key_uuid", &MemberLlmKey::KeyUUID},
    {"llm_api_key", &MemberLlmKey::LlmAPIKey},
    {"llm_base_url", &MemberLlmKey::LlmBaseURL},
};

constexpr json::Field<Profile> kProfileFields[] = {
    {"sub", &Profile::Sub},
    {"name", &Profile::Name},
    {"picture", &Profile::Picture},
    {"email", &Profile::Email},
    {"phone", &Profile::Phone},
    {"updated", &Profile::Updated},
};

constexpr json::Field<ReleaseCheck> kReleaseFields[] = {
    {"has_update", &ReleaseCheck::HasUpdate},
    {"latest_version", &ReleaseCheck::LatestVersion},
    {"filename", &ReleaseCheck::Filename},
    {"package_hash", &ReleaseCheck::PackageHash},
    {"size_bytes", &ReleaseCheck::SizeBytes},
};

// Keeps only the message, so the new error has no APIError inside and the status tests answer
// false for a reply that could not be decoded.
core::Error undecodable(const core::Error& e) { return core::Error(fmt::format("响应无法解析: {}", e.message())); }

// "data" decoded as one record; absent or null data gives an empty record.
template <class T>
core::Result<T> one(const std::optional<json::Json>& data, Fields<T> fields) {
  T out{};
  if (!data) return out;
  auto r = json::ObjectReader::of(*data);
  if (!r.ok()) return undecodable(r.error());
  if (auto st = json::readFields(*r, out, fields); !st.ok()) return undecodable(st.error());
  return out;
}

// Absent data gives an empty list, while data of another kind is an error. One element that cannot
// be decoded fails the whole list.
template <class T>
core::Result<std::vector<T>> many(const std::optional<json::Json>& data, Fields<T> fields) {
  std::vector<T> out;
  if (!data) return out;
  if (!data->is_array()) return undecodable(core::Error("data 应为数组"));
  for (const auto& e : *data) {
    T item{};
    // A null element becomes a default record, so [a, null, b] gives three items and positions
    // still match the reply.
    if (!e.is_null()) {
      auto r = json::ObjectReader::of(e);
      if (!r.ok()) return undecodable(r.error());
      if (auto st = json::readFields(*r, item, fields); !st.ok()) return undecodable(st.error());
    }
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace

// With status 502 and no message the text is "请求失败 502".
std::string APIError::text() const {
  if (!Msg.empty()) return Msg;
  return fmt::format("请求失败 {}", Status);
}

core::Error apiError(APIError e) {
  // The text must be taken before `e` is moved into the payload.
  std::string msg = e.text();
  return core::Error::withPayload(std::move(msg), std::move(e));
}

// as() finds nothing in an error without an APIError payload, such as a failed connection, and the
// answer is then false.
bool Unauthorized(const core::Error& err) {
  const APIError* e = err.as<APIError>();
  return e && e->Status == 401;
}
bool Conflict(const core::Error& err) {
  const APIError* e = err.as<APIError>();
  return e && e->Status == 409;
}
// The same 409 test as Conflict: the error alone cannot tell the two cases apart, so the caller
// has to know which call it came from.
bool NotRegistered(const core::Error& err) { return Conflict(err); }

Client New(std::string_view baseURL) {
  Client c;
  // Request paths start with their own slash, so all trailing ones are removed here. An address of
  // slashes alone ends up empty, and later calls fail with the missing-address error.
  c.BaseURL = trimmed(baseURL);
  while (!c.BaseURL.empty() && c.BaseURL.back() == '/') c.BaseURL.pop_back();
  c.HTTP = httpx::NewHTTPClient(kCallTimeout);
  return c;
}

// The original stays as it was, so one base client can serve several tokens. A blank token leaves
// the copy without one, and requireToken then refuses.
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

// Does not check for a token itself: callers that need one test it first, and CheckRelease goes
// without. A success that brings no data returns an empty optional, not an error.
core::Result<std::optional<json::Json>> Client::call(const core::Context& ctx, std::string_view method,
                                                     const std::string& path,
                                                     const std::optional<json::Json>& body) const {
  if (BaseURL.empty()) return core::Error("缺少中心地址");
  httpx::Request req;
  req.method = std::string(method);
  req.url = BaseURL + path;
  // No body and an empty object differ: only the latter sends "{}" with a content type, as
  // CreateAccessCode and Claim do.
  if (body) {
    req.body = json::write(*body);  // keys in sorted order
    req.headers.emplace_back("Content-Type", "application/json");
  }
  if (!Token.empty()) req.headers.emplace_back("Authorization", "Bearer " + Token);
  if (!SiteKey.empty()) req.headers.emplace_back("X-Quib-Site-Key", SiteKey);
  auto resp = HTTP.Do(ctx, req, kReplyLimit);
  if (!resp.ok()) return resp.error();
  // The size limit is an error only for a success. An oversized refusal goes on below, where
  // whatever text arrived can still explain it.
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
    // Data is taken only after "msg" was read without error. A body that is not a JSON object
    // leaves both empty.
    if (r.ok() && r->read("msg", m).ok()) {
      msg = m;
      const json::Json* d = r->find("data");
      if (d && !d->is_null()) data = *d;
    }
  }
  if (ok) return data;
  // The message falls back step by step: "msg", then the raw body, then the status line. A
  // plain-text refusal from a proxy therefore still shows its own words.
  std::string text(core::text::trim(msg));
  if (text.empty()) text = std::string(core::text::trim(resp->body));
  if (text.empty()) text = resp->statusLine;
  return apiError({resp->status, text});
}

core::Result<std::vector<Site>> Client::ListSites(const core::Context& ctx) const {
  TEVAKO_RETURN_IF_ERROR(requireToken(*this));
  TEVAKO_ASSIGN_OR_RETURN(auto data, call(ctx, "GET", "/api/v1/quib/sites", std::nullopt));
  return many<Site>(data, kSiteFields);
}

// A success without data gives a default Site, so an ok result alone does not prove that a record
// came back.
core::Result<Site> Client::GetSite(const core::Context& ctx, std::string_view siteID) const {
  TEVAKO_RETURN_IF_ERROR(requireToken(*this));
  TEVAKO_ASSIGN_OR_RETURN(std::string site, sitePath(siteID));
  TEVAKO_ASSIGN_OR_RETURN(auto data, call(ctx, "GET", site, std::nullopt));
  return one<Site>(data, kSiteFields);
}

core::Result<Site> Client::UpdateSite(const core::Context& ctx, std::string_view siteID,
                                      std::string_view displayName, std::string_view label) const {
  TEVAKO_RETURN_IF_ERROR(requireToken(*this));
  TEVAKO_ASSIGN_OR_RETURN(std::string site, sitePath(siteID));
  json::Json body = json::Json::object();
  // Empty arguments are left out of the body, so this call cannot blank a name or label. With both
  // empty it sends an empty object.
  if (!displayName.empty()) body["display_name"] = std::string(displayName);
  if (!label.empty()) body["label"] = std::string(label);
  TEVAKO_ASSIGN_OR_RETURN(auto data, call(ctx, "PATCH", site, body));
  return one<Site>(data, kSiteFields);
}

core::Status Client::DeleteSite(const core::Context& ctx, std::string_view siteID) const {
  TEVAKO_RETURN_IF_ERROR(requireToken(*this));
  TEVAKO_ASSIGN_OR_RETURN(std::string site, sitePath(siteID));
  // The data of a successful reply is dropped; only the outcome matters.
  auto r = call(ctx, "DELETE", site, std::nullopt);
  if (!r.ok()) return r.error();
  return {};
}

core::Result<AccessCode> Client::CreateAccessCode(const core::Context& ctx, std::string_view siteID) const {
  TEVAKO_RETURN_IF_ERROR(requireToken(*this));
  TEVAKO_ASSIGN_OR_RETURN(std::string site, sitePath(siteID));
  TEVAKO_ASSIGN_OR_RETURN(auto data, call(ctx, "POST", site + "/access-codes", json::Json::object()));
  return one<AccessCode>(data, kAccessCodeFields);
}

core::Result<Site> Client::Claim(const core::Context& ctx, std::string_view siteID) const {
  // Claiming needs both credentials, so requireToken is not enough. Either one missing gives a
  // local 401 before any request.
  if (Token.empty() || SiteKey.empty()) return apiError({401, "claim 须同时提供 Identity 与站点管理密钥"});
  TEVAKO_ASSIGN_OR_RETURN(std::string site, sitePath(siteID));
  TEVAKO_ASSIGN_OR_RETURN(auto data, call(ctx, "POST", site + "/claim", json::Json::object()));
  return one<Site>(data, kSiteFields);
}

core::Result<std::vector<Member>> Client::ListMembers(const core::Context& ctx, std::string_view siteID) const {
  TEVAKO_RETURN_IF_ERROR(requireToken(*this));
  TEVAKO_ASSIGN_OR_RETURN(std::string site, sitePath(siteID));
  TEVAKO_ASSIGN_OR_RETURN(auto data, call(ctx, "GET", site + "/members", std::nullopt));
  return many<Member>(data, kMemberFields);
}

core::Result<Member> Client::InviteMember(const core::Context& ctx, std::string_view siteID,
                                          std::string_view sub) const {
  TEVAKO_RETURN_IF_ERROR(requireToken(*this));
  TEVAKO_ASSIGN_OR_RETURN(std::string site, sitePath(siteID));
  json::Json body = {{"sub", trimmed(sub)}};
  TEVAKO_ASSIGN_OR_RETURN(auto data, call(ctx, "POST", site + "/members", body));
  return one<Member>(data, kMemberFields);
}

core::Status Client::RemoveMember(const core::Context& ctx, std::string_view siteID,
                                  std::string_view sub) const {
  TEVAKO_RETURN_IF_ERROR(requireToken(*this));
  TEVAKO_ASSIGN_OR_RETURN(std::string site, sitePath(siteID));
  // Here the member is part of the path, not of a JSON body as in InviteMember, so it has to pass
  // pathSegment.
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
  return one<Site>(data, kSiteFields);
}

core::Result<MemberLlmKey> Client::GetOrgMemberLlmKey(const core::Context& ctx, std::string_view orgID) const {
  TEVAKO_RETURN_IF_ERROR(requireToken(*this));
  std::string id = trimmed(orgID);
  // Tested before pathSegment so that a blank identifier gets its own message.
  if (id.empty()) return core::Error("缺少组织编号");
  TEVAKO_ASSIGN_OR_RETURN(std::string org, httpx::pathSegment("组织 ID", id));
  TEVAKO_ASSIGN_OR_RETURN(auto data, call(ctx, "GET", "/api/v1/quib/orgs/" + org + "/llm/key", std::nullopt));
  return one<MemberLlmKey>(data, kKeyFields);
}

core::Result<std::vector<Profile>> Client::IdentityProfiles(const core::Context& ctx,
                                                            const std::vector<std::string>& subs) const {
  TEVAKO_RETURN_IF_ERROR(requireToken(*this));
  // An empty list needs no request, but the token check above still comes first.
  if (subs.empty()) return std::vector<Profile>{};
  std::string query;
  for (const auto& s : subs) {
    std::string t = trimmed(s);
    // Blank entries are skipped, and the separator is added only once something precedes it: "a",
    // " ", "b" gives subs=a&subs=b.
    if (t.empty()) continue;
    if (!query.empty()) query += '&';
    query += "subs=" + httpx::queryEscape(t);
  }
  TEVAKO_ASSIGN_OR_RETURN(auto data, call(ctx, "GET", "/api/v1/quib/identity-profiles?" + query, std::nullopt));
  return many<Profile>(data, kProfileFields);
}

core::Result<ReleaseCheck> Client::CheckRelease(const core::Context& ctx, std::string_view currentVersion) const {
  std::string path = "/api/v1/quib-release/check";
  std::string v = trimmed(currentVersion);
  // Without a version the parameter is left out entirely instead of being sent empty.
  if (!v.empty()) path += "?current_version=" + httpx::queryEscape(v);
  TEVAKO_ASSIGN_OR_RETURN(auto data, call(ctx, "GET", path, std::nullopt));
  return one<ReleaseCheck>(data, kReleaseFields);
}

// The version must form one path segment; a blank or refused one fails before the writer is
// called.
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

// Returns the package hash the server states in its header, in lower case. The streamed bytes are
// not hashed here, so comparing them is up to the caller. No credential headers are set on this
// request.
core::Result<std::string> Client::downloadRelease(const core::Context& ctx, const std::string& path,
                                                  const Writer& writer) const {
  if (BaseURL.empty()) return core::Error("缺少中心地址");
  if (!writer) return core::Error("缺少下载目标");
  httpx::Request req;
  req.url = BaseURL + path;
  std::string refusal;
  // The status decides where each chunk goes, so the writer never receives the text of a refusal.
  // A writer error ends the sink with that error.
  auto sink = [&](const httpx::Response& head, std::string_view chunk) -> core::Result<bool> {
    if (head.status >= 200 && head.status <= 299) {
      TEVAKO_RETURN_IF_ERROR(writer(chunk));
      return true;
    }
    // Only the remaining room is filled, so the subtraction cannot go below zero. With a limit of
    // 100 and 60 held, a chunk of 70 adds 40, and the false result then asks for no more.
    refusal.append(chunk.substr(0, kRefusalTextLimit - refusal.size()));
    return refusal.size() < kRefusalTextLimit;
  };
  // Downloads run under their own timeout instead of the one New set for ordinary calls.
  auto resp = HTTP.withTimeout(kReleaseDownloadTimeout).Stream(ctx, req, sink);
  if (!resp.ok()) return resp.error();
  // A result without error says only that the transfer worked, so the status still has to be
  // checked before the hash is returned.
  if (resp->status < 200 || resp->status > 299) {
    std::string text(core::text::trim(refusal));
    return apiError({resp->status, text.empty() ? resp->statusLine : text});
  }
  return core::text::lowerAscii(core::text::trim(resp->header("X-Package-SHA256")));
}

}  // namespace tevako::quib
