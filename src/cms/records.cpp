/*
 * Turns the CMS records into and out of JSON. Most records have a constant table that ties JSON
 * keys to members; readRecord fills a record from it, and writeRecord writes one from the same
 * table, so both directions share their keys. The captcha point and the site move options are only
 * written, key by key, as ordered objects. Two members are set after the table has been read: a
 * material's Data and a site move's Done.
 */
#include "cms/records.h"

#include "core/json_fields.h"

namespace tevako::cms {

namespace json = core::json;

namespace {

// The read-only records, as the server sends them.
constexpr json::Field<PageItem> kPageItemFields[] = {
    {"uuid", &PageItem::UUID},
    {"title", &PageItem::Title},
    {"path", &PageItem::Path},
    {"updated", &PageItem::Updated},
};

// GetPage, CreatePage, SavePage and RenamePage all decode their replies through this table, so a
// changed key affects all four.
constexpr json::Field<PageDetail> kPageDetailFields[] = {
    {"uuid", &PageDetail::UUID},
    {"title", &PageDetail::Title},
    {"path", &PageDetail::Path},
    {"content", &PageDetail::Content},
    {"meta", &PageDetail::Meta},
    {"updated", &PageDetail::Updated},
};

constexpr json::Field<DocumentItem> kDocumentItemFields[] = {
    {"uuid", &DocumentItem::UUID},
    {"name", &DocumentItem::Name},
    {"updated", &DocumentItem::Updated},
};

// The values are kept as received, including "unknown", which FormatGeo treats as missing.
constexpr json::Field<GeoLoc> kGeoLocFields[] = {
    {"ip", &GeoLoc::IP},
    {"country", &GeoLoc::Country},
    {"province", &GeoLoc::Province},
    {"city", &GeoLoc::City},
};

// Its "data" is read apart, from the page text that keeps its literals.
constexpr json::Field<MaterialItem> kMaterialItemFields[] = {
    {"uuid", &MaterialItem::UUID},
    {"kind", &MaterialItem::Kind},
    {"updated", &MaterialItem::Updated},
    {"access_url", &MaterialItem::AccessURL},
};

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

// Issuer alone carries OmitEmpty, so toJson leaves that key out when there is no issuer.
constexpr json::Field<SSOStatus> kSSOFields[] = {
    {"enabled", &SSOStatus::Enabled},
    {"issuer", &SSOStatus::Issuer, json::Emit::OmitEmpty},
    {"local_login_enabled", &SSOStatus::LocalLoginEnabled},
    {"profile_managed_by_idp", &SSOStatus::ProfileManagedByIdp},
    {"super_admin_local_login_enabled", &SSOStatus::SuperAdminLocalLoginEnabled},
};

// A site move's progress: written with the page's keys; read from the
// server's keys or from the page's own form, so that a view written reads
// back. Done is only written: the reader works it out from the statuses.
constexpr json::Field<SiteMoveView> kSiteMoveViewFields[] = {
    {"status", &SiteMoveView::Status},
    {"progress", &SiteMoveView::Progress},
    {"error", &SiteMoveView::Error},
    {"persistStatus", &SiteMoveView::PersistStatus, json::Emit::Always, "persist_status"},
    {"persistError", &SiteMoveView::PersistError, json::Emit::Always, "persist_error"},
    {"done", [](json::Writer& w, const SiteMoveView& v) { w.key("done").boolean(v.Done); }, nullptr},
};

}  // namespace

core::Result<PageItem> pageItemFromJson(const json::Json& j) {
  return json::readRecord<PageItem>(j, kPageItemFields);
}

core::Result<PageDetail> pageDetailFromJson(const json::Json& j) {
  return json::readRecord<PageDetail>(j, kPageDetailFields);
}

core::Result<DocumentItem> documentItemFromJson(const json::Json& j) {
  return json::readRecord<DocumentItem>(j, kDocumentItemFields);
}

core::Result<GeoLoc> geoLocFromJson(const json::Json& j) { return json::readRecord<GeoLoc>(j, kGeoLocFields); }

// `j` supplies the table's fields and `data` the same row's "data" from the order-keeping parse.
// The caller must pass matching rows, as nothing here can tell them apart.
core::Result<MaterialItem> materialItemFromJson(const json::Json& j, const json::Value* data) {
  TEVAKO_ASSIGN_OR_RETURN(MaterialItem m, json::readRecord<MaterialItem>(j, kMaterialItemFields));
  // A null pointer and a JSON null both leave Data empty, and MaterialBody later writes that as
  // "null". Other values become text again with their literals kept, so 1.50 does not turn into
  // 1.5.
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

// StartSiteMove nests this object under "options". Each option is sent, also when it is false, so
// none is left to the server's default.
json::OrderedJson toJson(const SiteMoveOptions& o) {
  json::OrderedJson j;
  j["fetch_images"] = o.FetchImages;
  j["fetch_videos"] = o.FetchVideos;
  j["fetch_files"] = o.FetchFiles;
  j["copy_directory_structure"] = o.CopyDirectoryStructure;
  j["crawl_depth"] = o.CrawlDepth;
  return j;
}

// Writes "persistStatus" and "persistError", not the server's spelling, and adds "done" from the
// view.
std::string toJson(const SiteMoveView& v) {
  json::Writer w;
  json::writeRecord<SiteMoveView>(w, v, kSiteMoveViewFields);
  return w.take();
}

// Reads the table's fields, then sets Done from the two statuses alone. Progress and Error play no
// part, and a "done" in the input is ignored.
core::Result<SiteMoveView> siteMoveViewFromJson(const json::Json& j) {
  TEVAKO_ASSIGN_OR_RETURN(SiteMoveView v, json::readRecord<SiteMoveView>(j, kSiteMoveViewFields));
  // The job has two stages and either can keep it running: a Status outside the three names with
  // PersistStatus "running" still gives Done = false. A status not listed here, or an empty one,
  // counts as finished, so a new running state must be added to this test or polling would stop
  // early.
  bool running = v.Status == "pending" || v.Status == "processing" || v.Status == "persisting" ||
                 v.PersistStatus == "running";
  v.Done = !running;
  return v;
}

}  // namespace tevako::cms
