// The identity client: signs the operator in at the OpenID Connect provider
// as a public client (authorisation code with PKCE S256) through the system
// browser and a loopback redirect, refreshes tokens, reads userinfo, and
// derives the profile from token claims and userinfo. It keeps nothing
// between calls: the caller stores the Token.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "center/config.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "httpx/client.h"
#include "httpx/url.h"
#include "identity/profile.h"

namespace tevako::identity {

// Opens a URL in the system browser.
using OpenURL = std::function<core::Status(const core::Context& ctx, const std::string& url)>;

// The part of the provider's discovery document the client uses.
struct Discovery {
  std::string AuthorizationEndpoint;  // required
  std::string TokenEndpoint;          // required
  std::string UserInfoEndpoint;       // optional
  std::string EndSessionEndpoint;     // read, not used
};

// What a sign-in or a refresh gives.
struct Token {
  std::string AccessToken;   // never empty in a returned record
  std::string RefreshToken;  // empty when the reply had none
  core::SysTime Expiry{};    // reply time + expires_in (≥ 1), else + 3600 s
  std::string Sub;           // of the inspected token; never empty when returned
  std::string IDToken;       // empty when the reply had none
  ::tevako::identity::Profile Profile;
};

inline constexpr std::chrono::seconds kLoginWait{300};
inline constexpr std::chrono::seconds kDiscoveryTimeout{20};
inline constexpr std::chrono::seconds kUserInfoTimeout{3};
inline constexpr size_t kReplyLimit = 1 << 20;

class Client {
 public:
  // The client of every request; absent: one per request with a 30 s limit,
  // a 10 s TLS handshake limit and the parallel dialer.
  std::optional<httpx::Client> HTTP;
  // Opens the system browser; only Login needs it.
  OpenURL Open;
  // How long Login waits for the browser to come back.
  std::chrono::milliseconds LoginWait = kLoginWait;

  // GETs issuer (trimmed, every trailing "/" removed) +
  // "/.well-known/openid-configuration". Fails with "缺少 Identity Issuer",
  // "Identity 发现失败: <body>" (status not 200), the decoder's error,
  // "Identity 发现缺少授权或换票地址", or — so that no code or token travels
  // in the clear — "Identity 发现文档中的地址必须是 https: <url>" for an
  // authorisation, token or userinfo endpoint that is neither https nor on
  // a loopback host.
  core::Result<Discovery> Discover(const core::Context& ctx, std::string_view issuer) const;

  // The whole browser sign-in (see the source for the steps). Blocks until
  // the browser comes back with a code and it was exchanged, LoginWait
  // passes ("登录超时，请重试") or `ctx` ends ("登录已取消，请重试"). The
  // loopback server and its port are closed on every way out, and as soon
  // as `ctx` ends. The caller cancels `ctx` once Login has returned.
  core::Result<Token> Login(const core::Context& ctx, const center::Config& cfg, const LoginOpt& opt) const;

  // A refresh-token grant at the discovered token endpoint ("没有刷新令牌"
  // for a blank token). RefreshToken and IDToken are empty when the reply
  // had none; the caller keeps its old ones then. Reads no userinfo.
  core::Result<Token> Refresh(const core::Context& ctx, std::string_view refreshToken,
                              const center::Config& cfg) const;

  // GETs the userinfo endpoint with the access token ("缺少 UserInfo 地址或
  // 令牌" when either is blank, "UserInfo 失败: <body>" for a status not 200).
  core::Result<Profile> FetchUserInfo(const core::Context& ctx, std::string_view endpoint,
                                      std::string_view accessToken) const;

  // Brings `tok`'s profile up to date from userinfo; every failure is
  // silent. Afterwards Profile.Sub and Sub fill each other when one is empty.
  void EnrichProfile(const core::Context& ctx, Token* tok, const center::Config& cfg) const;

  // The client to send with.
  httpx::Client http() const;
  // One token-endpoint request with the form `fields` (sorted, url-encoded,
  // no client authentication) and the checks of the reply.
  core::Result<Token> exchange(const core::Context& ctx, const std::string& tokenEndpoint,
                               const httpx::Query& fields, const center::Config& cfg) const;
};

// --- Helpers of the sign-in, offered for their own tests. ---

// `n` random bytes as base64url without padding.
core::Result<std::string> randomURLToken(size_t n);
// The code verifier (43 characters from 32 random bytes) and its S256
// challenge.
struct Pkce {
  std::string verifier;
  std::string challenge;
};
core::Result<Pkce> pkce();
// The challenge of a verifier: base64url (no padding) of its SHA-256.
std::string challengeOf(std::string_view verifier);

// The claims of a token read without verifying a signature (done only for
// tokens the token endpoint handed over directly over verified TLS).
struct Inspected {
  std::string sub;
  bool audMatches = false;
};
// "令牌格式不对" (no second part), "令牌无法解码", the JSON decoder's error,
// "令牌缺少 sub".
core::Result<Inspected> inspectJWT(std::string_view token, std::string_view clientID);
// The profile in a token's claims; empty when they cannot be read.
Profile claimsProfile(std::string_view token);
// Userinfo or claims JSON read into a profile; what is not a text is left
// empty, a body that is not JSON gives an empty profile.
Profile parseUserInfo(std::string_view json);

}  // namespace tevako::identity
