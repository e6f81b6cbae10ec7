#include "reception/claims.h"

#include "core/encoding.h"
#include "core/json.h"
#include "core/text.h"

namespace tevako::reception {

std::string jwtClaimString(std::string_view token, std::string_view name) {
  if (name.empty()) return "";
  const size_t dot = token.find('.');
  if (dot == std::string_view::npos) return "";
  std::string_view payload = token.substr(dot + 1);
  payload = payload.substr(0, payload.find('.'));
  auto bytes = core::base64Decode(payload, core::Base64::kRawUrl);
  if (!bytes.ok()) return "";
  auto j = core::json::parseValue(*bytes);
  if (!j.ok() || !j->isObject()) return "";
  const core::json::Value* v = j->find(name);
  if (!v || !v->isString()) return "";
  return std::string(core::text::trim(v->asString()));
}

std::string siteSessionKind(std::string_view token) {
  return core::text::lowerAscii(jwtClaimString(token, "session_kind"));
}

std::string receptionHostingOf(const ReceptionVisitor& v) {
  if (!core::text::trim(v.HandlerBridgeSub).empty() ||
      core::text::lowerAscii(core::text::trim(v.HandlerDisplay)) == "quib") {
    return "quib";
  }
  return v.HandlerID != 0 ? "staff" : "ai";
}

bool receptionMine(std::string_view siteToken, const ReceptionVisitor& v) {
  const std::string hosting = receptionHostingOf(v);
  if (siteSessionKind(siteToken) == "quib") {
    const std::string sub = jwtClaimString(siteToken, "sub");
    return hosting == "quib" && !sub.empty() && sub == core::text::trim(v.HandlerBridgeSub);
  }
  return hosting == "staff" && v.Taken;
}

ReceptionView receptionViewOfToken(std::string_view siteToken, const ReceptionVisitor& v) {
  ReceptionView out;
  out.uuid = v.UUID;
  out.name = v.Name;
  out.ip = v.IP;
  out.online = v.Online;
  out.hasChat = v.HasChat;
  out.lastActive = v.LastActive;
  out.note = v.Note;
  out.unread = v.Unread;
  out.intent = v.Intent;
  out.taken = receptionMine(siteToken, v);
  out.starred = v.Starred;
  out.invalid = v.Invalid;
  out.userUUID = v.UserUUID;
  out.hosting = receptionHostingOf(v);
  out.handlerDisplay = std::string(core::text::trim(v.HandlerDisplay));
  return out;
}

core::Result<std::string> receptionTakeoverHandlerID(std::string_view siteToken) {
  if (siteSessionKind(siteToken) == "quib") {
    if (jwtClaimString(siteToken, "sub").empty()) return core::Error("QUIB 会话缺少身份编号");
    return std::string("quib");
  }
  std::string id = jwtClaimString(siteToken, "user_uuid");
  if (id.empty() || id.starts_with("quib:") || id.starts_with("ops:")) {
    return core::Error("登录信息里没有用户编号");
  }
  return id;
}

}  // namespace tevako::reception
