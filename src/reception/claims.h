// Who hosts a visitor's conversation, and whether it is the operator at
// this console, read from the stored handler and the site token's claims.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "reception/records.h"

namespace tevako::reception {

// The claim `name` of a JWT's payload (the second "."-part, unpadded
// URL-safe Base64 of a JSON object) when it is a string, trimmed; "" for
// anything else.
std::string jwtClaimString(std::string_view token, std::string_view name);
// The "session_kind" claim in lower case ("quib" for a management session
// of a cloud site).
std::string siteSessionKind(std::string_view token);

// "quib" when a management console handles it (a bridge subject, or the
// display name "QUIB" in any case), "staff" when a staff member does,
// else "ai".
std::string receptionHostingOf(const ReceptionVisitor& v);
// In a management session: the hosting is "quib" and the token's subject is
// the handler's bridge subject. Otherwise: the hosting is "staff" and the
// local taken mark is set.
bool receptionMine(std::string_view siteToken, const ReceptionVisitor& v);
// The visitor as the page shows it to the holder of `siteToken`.
ReceptionView receptionViewOfToken(std::string_view siteToken, const ReceptionVisitor& v);

// The handler id a takeover sends: "quib" in a management session with a
// subject ("QUIB 会话缺少身份编号" without one); otherwise the token's
// "user_uuid" unless empty or starting with "quib:" or "ops:" ("登录信息里
// 没有用户编号").
core::Result<std::string> receptionTakeoverHandlerID(std::string_view siteToken);

}  // namespace tevako::reception
