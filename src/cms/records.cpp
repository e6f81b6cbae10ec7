#include "cms/records.h"

#include "core/json_fields.h"

namespace tevako::cms {

namespace json = core::json;

namespace {

core::Status readTime(const json::ObjectReader& r, std::string_view key, core::SysTime& out) {
  std::string text;
  const json::Json* m = r.find(key);
  if (!m || m->is_null()) return {};
  TEVAKO_RETURN_IF_ERROR(r.read(key, text));
  auto t = core::parseRFC3339(text);
  if (!t.ok()) return t.error().wrap("字段 \"" + std::string(key) + "\": ");
  out = *t;
  return {};
}

// The slide puzzle as the server sends it and as the page gets it.
constexpr json::Field<Slide> kSlideFields[] = {
    {"captcha_id", &Slide::ID},
    {"master_image_base64", &Slide::MasterImage},
    {"tile_image_base64", &Slide::TileImage},
    {"thumb_x", &Slide::ThumbX},
    {"thumb_y", &Slide::ThumbY},
    {"thumb_width", &Slide::ThumbWidth},
    {"thumb_height", &Slide::ThumbHeight},
};

constexpr json::Field<SSOStatus> kSSOFields[] = {
    {"enabled", &SSOStatus::Enabled},
    {"issuer", &SSOStatus::Issuer, json::Emit::OmitEmpty},
    {"local_login_enabled", &SSOStatus::LocalLoginEnabled},
    {"profile_managed_by_idp", &SSOStatus::ProfileManagedByIdp},
    {"super_admin_local_login_enabled", &SSOStatus::SuperAdminLocalLoginEnabled},
};

}  // namespace

core::Result<PageItem> pageItemFromJson(const json::Json& j) {
  TEVAKO_ASSIGN_OR_RETURN(auto r, json::ObjectReader::of(j));
  PageItem p;
  TEVAKO_RETURN_IF_ERROR(r.read("uuid", p.UUID));
  TEVAKO_RETURN_IF_ERROR(r.read("title", p.Title));
  TEVAKO_RETURN_IF_ERROR(r.read("path", p.Path));
  TEVAKO_RETURN_IF_ERROR(readTime(r, "updated", p.Updated));
  return p;
}

core::Result<PageDetail> pageDetailFromJson(const json::Json& j) {
  TEVAKO_ASSIGN_OR_RETURN(auto r, json::ObjectReader::of(j));
  PageDetail p;
  TEVAKO_RETURN_IF_ERROR(r.read("uuid", p.UUID));
  TEVAKO_RETURN_IF_ERROR(r.read("title", p.Title));
  TEVAKO_RETURN_IF_ERROR(r.read("path", p.Path));
  TEVAKO_RETURN_IF_ERROR(r.read("content", p.Content));
  TEVAKO_RETURN_IF_ERROR(r.read("meta", p.Meta));
  TEVAKO_RETURN_IF_ERROR(readTime(r, "updated", p.Updated));
  return p;
}

core::Result<DocumentItem> documentItemFromJson(const json::Json& j) {
  TEVAKO_ASSIGN_OR_RETURN(auto r, json::ObjectReader::of(j));
  DocumentItem d;
  TEVAKO_RETURN_IF_ERROR(r.read("uuid", d.UUID));
  TEVAKO_RETURN_IF_ERROR(r.read("name", d.Name));
  TEVAKO_RETURN_IF_ERROR(readTime(r, "updated", d.Updated));
  return d;
}

core::Result<GeoLoc> geoLocFromJson(const json::Json& j) {
  TEVAKO_ASSIGN_OR_RETURN(auto r, json::ObjectReader::of(j));
  GeoLoc g;
  TEVAKO_RETURN_IF_ERROR(r.read("ip", g.IP));
  TEVAKO_RETURN_IF_ERROR(r.read("country", g.Country));
  TEVAKO_RETURN_IF_ERROR(r.read("province", g.Province));
  TEVAKO_RETURN_IF_ERROR(r.read("city", g.City));
  return g;
}

core::Result<MaterialItem> materialItemFromJson(const json::Json& j, const json::Value* data) {
  TEVAKO_ASSIGN_OR_RETURN(auto r, json::ObjectReader::of(j));
  MaterialItem m;
  TEVAKO_RETURN_IF_ERROR(r.read("uuid", m.UUID));
  TEVAKO_RETURN_IF_ERROR(r.read("kind", m.Kind));
  TEVAKO_RETURN_IF_ERROR(readTime(r, "updated", m.Updated));
  TEVAKO_RETURN_IF_ERROR(r.read("access_url", m.AccessURL));
  if (data && !data->isNull()) m.Data = json::write(*data);
  return m;
}

core::Result<Slide> slideFromJson(const json::Json& j) { return json::readRecord<Slide>(j, kSlideFields); }

std::string toJson(const Slide& s) {
  json::Writer w;
  json::writeRecord<Slide>(w, s, kSlideFields);
  return w.take();
}

core::Result<SSOStatus> ssoStatusFromJson(const json::Json& j) {
  return json::readRecord<SSOStatus>(j, kSSOFields);
}

std::string toJson(const SSOStatus& s) {
  json::Writer w;
  json::writeRecord<SSOStatus>(w, s, kSSOFields);
  return w.take();
}

json::OrderedJson toJson(const CaptchaPoint& p) {
  json::OrderedJson j;
  j["captcha_id"] = p.CaptchaID;
  j["captcha_x"] = p.CaptchaX;
  j["captcha_y"] = p.CaptchaY;
  return j;
}

json::OrderedJson toJson(const SiteMoveOptions& o) {
  json::OrderedJson j;
  j["fetch_images"] = o.FetchImages;
  j["fetch_videos"] = o.FetchVideos;
  j["fetch_files"] = o.FetchFiles;
  j["copy_directory_structure"] = o.CopyDirectoryStructure;
  j["crawl_depth"] = o.CrawlDepth;
  return j;
}

std::string toJson(const SiteMoveView& v) {
  json::Writer w;
  w.beginObject();
  w.key("status").string(v.Status);
  w.key("progress").number(v.Progress);
  w.key("error").string(v.Error);
  w.key("persistStatus").string(v.PersistStatus);
  w.key("persistError").string(v.PersistError);
  w.key("done").boolean(v.Done);
  w.endObject();
  return w.take();
}

core::Result<SiteMoveView> siteMoveViewFromJson(const json::Json& j) {
  TEVAKO_ASSIGN_OR_RETURN(auto r, json::ObjectReader::of(j));
  SiteMoveView v;
  TEVAKO_RETURN_IF_ERROR(r.read("status", v.Status));
  TEVAKO_RETURN_IF_ERROR(r.read("progress", v.Progress));
  TEVAKO_RETURN_IF_ERROR(r.read("error", v.Error));
  TEVAKO_RETURN_IF_ERROR(r.read("persist_status", v.PersistStatus));
  TEVAKO_RETURN_IF_ERROR(r.read("persist_error", v.PersistError));
  bool running = v.Status == "pending" || v.Status == "processing" || v.Status == "persisting" ||
                 v.PersistStatus == "running";
  v.Done = !running;
  return v;
}

}  // namespace tevako::cms
