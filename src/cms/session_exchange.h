// Entering a cloud site with a one-time access code from the management
// service: the code is exchanged at the site's session entry for a session
// whose token then serves as the site's bearer token.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <tuple>

#include "core/context.h"
#include "core/error.h"
#include "httpx/client.h"

namespace tevako::cms {

inline constexpr std::chrono::seconds kSessionTimeout{30};
inline constexpr size_t kSessionReplyLimit = 1 << 20;

// The session entry's reply; every field as the server wrote it.
struct QuibSession {
  std::string Token;  // the site bearer token
  std::string ExpiresAt;
  std::string SiteRole;
  std::string Sub;
  std::string SiteUUID;
  std::string DisplayName;
};

// POSTs {"code": code} as JSON to the session URL (both trimmed; "缺少会话入口"
// or "缺少访问码" when empty, nothing sent) without any Authorization, within
// kSessionTimeout, reading at most kSessionReplyLimit bytes.
//   2xx: the session ("会话响应无法解析: %s" when it does not decode, "会话未
//        返回 token" when its token is blank); a reply over the limit fails
//        with httpx::kErrBodyTooLarge.
//   otherwise: an httpx::StatusError with the status and the reply's "error",
//        else its "msg", else the reply text, else the status line.
// Transport errors (a certificate that does not verify, among them) are
// returned as they are; the exchange is never repeated over another scheme.
// `http` is the client to send with (its time limit is replaced).
core::Result<QuibSession> ExchangeQuibSession(const core::Context& ctx, std::string_view sessionURL,
                                              std::string_view accessCode,
                                              const httpx::Client& http = httpx::Client());

// The shell's entry: ExchangeQuibSession once; on success the trimmed URL and
// the session, on failure ("", {}, the error).
struct ExchangeResult {
  std::string URL;
  QuibSession Session;
};
core::Result<ExchangeResult> ExchangeQuibSessionFallback(const core::Context& ctx,
                                                         std::string_view sessionURL,
                                                         std::string_view accessCode,
                                                         const httpx::Client& http = httpx::Client());

// scheme (lower case) "://" host[:port] of an http or https URL with a host;
// "" for anything else.
std::string OriginFromSessionURL(std::string_view url);

}  // namespace tevako::cms
