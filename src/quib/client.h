// The client of the management service under the centre base URL: the
// operator's sites and members, access codes, claims, the organisation's
// model key, identity profiles, and the release service.
//
// Every call but the downloads reads the reply envelope {"data", "msg"}; a
// reply outside 200–299 fails with an APIError. A Client has no mutable
// state; copies share nothing that changes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "httpx/client.h"

namespace tevako::quib {

inline constexpr std::chrono::seconds kCallTimeout{60};
// A release package is large; its download gets a limit of its own.
inline constexpr std::chrono::minutes kReleaseDownloadTimeout{30};
inline constexpr size_t kReplyLimit = 8 << 20;
inline constexpr size_t kRefusalTextLimit = 4096;

// The service's refusal; the payload of a core::Error.
struct APIError {
  int Status = 0;
  std::string Msg;
  // Msg, else "请求失败 <status>".
  std::string text() const;
};
core::Error apiError(APIError e);

// The error is (or wraps) an APIError with status 401 / 409 / 409.
bool Unauthorized(const core::Error& err);
bool Conflict(const core::Error& err);
bool NotRegistered(const core::Error& err);

struct Site {
  std::string UUID;
  std::string Domain;
  std::string DisplayName;
  std::string Label;
  std::string OwnerSub;          // null reads as ""
  std::string OrganizationUUID;  // null reads as ""
  std::string MyRole;            // "owner", "member", or "" for null
  bool Initialized = false;
  std::string CmsClientUUID;
  std::string InstallKey;
  std::string Created;
  std::string Updated;
};

struct AccessCode {
  std::string Code;
  std::string SessionURL;
  std::string ExpiresAt;
};

struct Member {
  std::string Sub;
  std::string Role;
  std::string CreatedBy;
  std::string CreatedAt;
};

struct MemberLlmKey {
  std::string OrganizationUUID;
  std::string MemberUUID;
  std::string KeyUUID;
  std::string LlmAPIKey;  // a secret: handed to the caller, never logged here
  std::string LlmBaseURL;
};

struct Profile {
  std::string Sub;
  std::string Name;
  std::string Picture;
  std::string Email;
  std::string Phone;
  std::string Updated;
};

struct ReleaseCheck {
  bool HasUpdate = false;
  std::string LatestVersion;
  std::string Filename;
  std::string PackageHash;
  int64_t SizeBytes = 0;
};

// Takes the bytes of a download in order; an error stops the download.
using Writer = std::function<core::Status(std::string_view chunk)>;

class Client {
 public:
  std::string BaseURL;  // without trailing "/"
  std::string Token;    // the operator's identity access token; may be empty
  std::string SiteKey;  // a site's management key, sent only when set
  httpx::Client HTTP;   // kCallTimeout per whole exchange

  // A copy with the trimmed token / site key.
  Client WithToken(std::string_view token) const;
  Client WithSiteKey(std::string_view key) const;

  // Calls that need a token fail before sending anything without one:
  // APIError 401 "尚未登录 Identity".
  core::Result<std::vector<Site>> ListSites(const core::Context& ctx) const;
  core::Result<Site> GetSite(const core::Context& ctx, std::string_view siteID) const;
  // Each of "display_name" and "label" only when not empty.
  core::Result<Site> UpdateSite(const core::Context& ctx, std::string_view siteID,
                                std::string_view displayName, std::string_view label) const;
  core::Status DeleteSite(const core::Context& ctx, std::string_view siteID) const;
  // 409 (NotRegistered) while the site's set-up is not finished.
  core::Result<AccessCode> CreateAccessCode(const core::Context& ctx, std::string_view siteID) const;
  // Needs both the token and the site key, else APIError 401 "claim 须同时
  // 提供 Identity 与站点管理密钥"; 409 (Conflict) for a site claimed already.
  core::Result<Site> Claim(const core::Context& ctx, std::string_view siteID) const;
  core::Result<std::vector<Member>> ListMembers(const core::Context& ctx, std::string_view siteID) const;
  core::Result<Member> InviteMember(const core::Context& ctx, std::string_view siteID,
                                    std::string_view sub) const;
  core::Status RemoveMember(const core::Context& ctx, std::string_view siteID, std::string_view sub) const;
  core::Result<Site> Transfer(const core::Context& ctx, std::string_view siteID,
                              std::string_view newOwnerSub) const;
  // "缺少组织编号" for a blank id (after the token check).
  core::Result<MemberLlmKey> GetOrgMemberLlmKey(const core::Context& ctx, std::string_view orgID) const;
  // No request for an empty list.
  core::Result<std::vector<Profile>> IdentityProfiles(const core::Context& ctx,
                                                      const std::vector<std::string>& subs) const;
  // No token needed.
  core::Result<ReleaseCheck> CheckRelease(const core::Context& ctx, std::string_view currentVersion) const;
  // Stream the package into `writer` and return the declared SHA-256
  // ("X-Package-SHA256", trimmed, lower case; "" when absent). No token or
  // site key is sent. "缺少版本号" for a blank version, "缺少下载目标"
  // without a writer; a refusal is an APIError with at most 4096 bytes of
  // its body as the message.
  core::Result<std::string> DownloadReleaseVersion(const core::Context& ctx, std::string_view version,
                                                   const Writer& writer) const;
  core::Result<std::string> DownloadReleaseLatest(const core::Context& ctx, const Writer& writer) const;

 private:
  core::Result<std::optional<core::json::Json>> call(const core::Context& ctx, std::string_view method,
                                                     const std::string& path,
                                                     const std::optional<core::json::Json>& body) const;
  core::Result<std::string> downloadRelease(const core::Context& ctx, const std::string& path,
                                            const Writer& writer) const;
};

// A client of `baseURL` (trimmed, trailing "/" removed) with a kCallTimeout
// HTTP client, no token and no site key.
Client New(std::string_view baseURL);

}  // namespace tevako::quib
