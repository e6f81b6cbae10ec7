// The operator's actions on one conversation: takeover and release on the
// CMS mirrored in the store, replies over the admin link (or a one-shot
// connection when it is down), the visit trail, the local marks and the
// place of an IP address.
#include "app/app.h"
#include "app/store_closer.h"
#include "app/reception_desk.h"
#include "app/reception_link.h"
#include "core/text.h"
#include "httpx/url.h"
#include "reception/claims.h"
#include "reception/cms_pull.h"
#include "reception/readers.h"
#include "reception/store.h"

namespace tevako::app {

namespace {

std::string handlerPath(std::string_view uuid) { return "/visitors/" + httpx::pathEscape(uuid) + "/handler"; }

}  // namespace

core::Status App::TakeoverReception(const std::string& uuid) {
  core::Result<localfs::Store> store = receptionFiles();
  if (!store.ok()) return std::move(store).error();
  StoreCloser closer{*store};
  reception::ReceptionVisitor v = reception::GetReception(*store, uuid).valueOr(reception::ReceptionVisitor{});
  const std::string token = snapshot().Token;
  if (reception::receptionMine(token, v)) return reception::SetReceptionTaken(*store, uuid, true);
  if (reception::receptionHostingOf(v) != "ai") return errString("当前已有接待人，请先交还 AI 后再接管");
  core::Result<std::string> id = reception::receptionTakeoverHandlerID(token);
  if (!id.ok()) return std::move(id).error();
  core::Result<cms::Client> cl = client();
  if (!cl.ok()) return std::move(cl).error();
  core::json::OrderedJson body = {{"handler_id", *id}};
  core::Result<std::string> reply = cl->DoJSON(context(), "PUT", handlerPath(uuid), body);
  if (!reply.ok()) return std::move(reply).error();
  core::Result<core::json::Value> r = core::json::parseValue(reply->empty() ? "{}" : *reply);
  const core::json::Value* obj = r.ok() ? &*r : nullptr;
  uint64_t handlerID = reception::jsonUint(reception::jsonField(obj, "handler_id"));
  std::string bridge(core::text::trim(reception::jsonText(reception::jsonField(obj, "handler_bridge_sub"))));
  std::string display(core::text::trim(reception::jsonText(reception::jsonField(obj, "handler_display"))));
  if (*id == "quib") {
    if (bridge.empty()) bridge = reception::jwtClaimString(token, "sub");
    if (display.empty()) display = "QUIB";
  }
  if (core::Status s = reception::SetReceptionHandler(*store, uuid, handlerID, bridge, display); !s.ok()) return s;
  return reception::SetReceptionTaken(*store, uuid, true);
}

core::Status App::ReleaseReception(const std::string& uuid) {
  core::Result<localfs::Store> store = receptionFiles();
  if (!store.ok()) return std::move(store).error();
  StoreCloser closer{*store};
  reception::ReceptionVisitor v = reception::GetReception(*store, uuid).valueOr(reception::ReceptionVisitor{});
  const std::string token = snapshot().Token;
  if (reception::receptionHostingOf(v) != "ai" && !reception::receptionMine(token, v)) {
    return errString("当前不是你在接待，无法交还 AI");
  }
  core::Result<cms::Client> cl = client();
  if (!cl.ok()) return std::move(cl).error();
  core::json::OrderedJson body = {{"handler_id", ""}};
  core::Result<std::string> reply = cl->DoJSON(context(), "PUT", handlerPath(uuid), body);
  if (!reply.ok()) return std::move(reply).error();
  if (core::Status s = reception::SetReceptionHandler(*store, uuid, 0, "", ""); !s.ok()) return s;
  return reception::SetReceptionTaken(*store, uuid, false);
}

core::Status App::SendReception(const std::string& uuid, const std::string& rawText) {
  const std::string text(core::text::trim(rawText));
  if (text.empty()) return errString("回复是空的");
  core::Result<localfs::Store> store = receptionFiles();
  if (!store.ok()) return std::move(store).error();
  StoreCloser closer{*store};
  auto v = reception::GetReception(*store, uuid);
  if (!v.ok()) return std::move(v).error();
  session::State s = snapshot();
  if (!reception::receptionMine(s.Token, *v)) return errString("先手动接管才能回复");
  // Shown at once under a local echo id; the CMS copy replaces it later.
  if (core::Status saved = reception::AddReceptionMessage(*store, uuid, "", "staff", "text", text, ""); !saved.ok()) {
    return saved;
  }
  core::json::OrderedJson payload = {{"type", "text"}, {"visitor_uuid", uuid}, {"content", text}};
  if (sendAdminWS("im_from_admin", payload).ok()) return {};
  return sendReceptionOnce(s.Origin, s.Token, payload, rx().seams.ws);
}

core::Result<std::vector<reception::ReceptionTrail>> App::fetchReceptionTrail(const std::string& uuid) {
  core::Result<cms::Client> cl = client();
  if (!cl.ok()) return std::move(cl).error();
  core::Result<std::string> body =
      cl->DoJSON(context(), "GET", "/visitors/" + httpx::pathEscape(uuid) + "/records?page=1&page_size=50");
  if (!body.ok()) return std::move(body).error();
  return reception::decodeReceptionTrail(*body);
}

core::Result<std::vector<reception::ReceptionTrail>> App::ReceptionTrail(const std::string& uuid) {
  auto first = fetchReceptionTrail(uuid);
  if (first.ok()) return first;
  if (first.error().is(errNotLoggedIn)) {
    // A remembered token of the same site may still be good.
    if (adoptSameSiteToken()) return fetchReceptionTrail(uuid);
    return first;
  }
  // A lost login is dropped; when a token is there again afterwards the
  // trail is asked for once more.
  if (loginGone(first.error()) && !core::text::trim(snapshot().Token).empty()) return fetchReceptionTrail(uuid);
  return first;
}

core::Status App::SetReceptionStar(const std::string& uuid, bool on) {
  core::Result<localfs::Store> store = receptionFiles();
  if (!store.ok()) return std::move(store).error();
  StoreCloser closer{*store};
  return reception::SetReceptionStar(*store, uuid, on);
}

core::Status App::SetReceptionInvalid(const std::string& uuid, bool on) {
  core::Result<localfs::Store> store = receptionFiles();
  if (!store.ok()) return std::move(store).error();
  StoreCloser closer{*store};
  return reception::SetReceptionInvalid(*store, uuid, on);
}

core::Status App::SetReceptionNote(const std::string& uuid, const std::string& note) {
  core::Result<localfs::Store> store = receptionFiles();
  if (!store.ok()) return std::move(store).error();
  StoreCloser closer{*store};
  return reception::SetReceptionNote(*store, uuid, note);
}

core::Result<std::string> App::LookupGeoIP(const std::string& rawIP) {
  const std::string ip(core::text::trim(rawIP));
  if (ip.empty()) return std::string();
  core::Result<cms::Client> cl = client();
  if (!cl.ok()) return std::move(cl).error();
  auto places = cl->LookupGeo(context(), {ip});
  if (!places.ok()) {
    if (std::optional<core::Error> gone = loginGone(places.error())) return *gone;
    return std::move(places).error();
  }
  return cms::FormatGeo(places->empty() ? cms::GeoLoc{} : places->front());
}

}  // namespace tevako::app
