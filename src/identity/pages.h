// The pages of the identity sign-in's loopback server besides the result
// page (httpx::RenderLoopbackResultHTML): the waiting page and the account
// chooser, and the provider's SSO login URL behind "sign in with another
// account".
#pragma once

#include <string>
#include <string_view>

#include "httpx/loopback.h"
#include "identity/profile.h"

namespace tevako::identity {

// The provider's login page that continues with the authorisation request
// as another user: issuer (trimmed, trailing "/" removed) + "/sso/login"
// with "type"="redirect" and "url"=the request's path and query, keys in
// alphabetical order. "" when the issuer is empty, the request URL does not
// parse or has no path, or its path does not begin with exactly one "/".
std::string buildSSOLoginURL(std::string_view issuer, std::string_view authURL);

// The first character of the trimmed display name, or "?".
std::string initialOf(const Profile& p);

// The account chooser: the remembered account with "使用该账号" (→
// /continue) and "登录其他账号" (→ /switch), or, without one, "继续登录" and
// "登录其他账号". Every outside value is HTML-escaped. The caller sets the
// content type.
std::string renderChooserHTML(const LoginOpt& opt);

// Fills `reply` with the waiting page: "Content-Type: text/html;
// charset=utf-8" and "Refresh: 1", so the browser comes back in a second.
void serveWaitingPage(httpx::LoopbackReply& reply);

}  // namespace tevako::identity
