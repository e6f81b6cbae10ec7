// Pages, materials, documents, the geo lookup and the site move.
#include <fmt/format.h>

#include "cms/client.h"
#include "cms/internal/list_all.h"
#include "core/text.h"
#include "httpx/status_error.h"
#include "httpx/url.h"

namespace tevako::cms {

namespace json = core::json;

namespace {

// Decodes a reply into a record; an empty reply leaves the record empty.
template <class T>
core::Result<T> decodeReply(const std::string& raw, core::Result<T> (*from)(const json::Json&)) {
  // This counts as success, so a caller that needs the UUID must check that it is not empty.
  if (raw.empty()) return T{};
  auto j = json::parse(raw);
  if (!j.ok()) return j.error();
  return from(*j);
}

// The array under `key` of a page object; null when absent or null.
core::Result<const json::Json*> listOf(const json::Json& page, std::string_view key) {
  // The pointer returned leads into `page`, so the caller must keep the parsed value alive while
  // using the list.
  TEVAKO_ASSIGN_OR_RETURN(auto r, json::ObjectReader::of(page));
  const json::Json* list = r.find(key);
  if (!list || list->is_null()) return static_cast<const json::Json*>(nullptr);
  if (!list->is_array())
    return core::Error(json::kErrWrongType, fmt::format("JSON 值的类型不符：字段 \"{}\" 应为数组", key));
  return list;
}

// Makes the callback that listAll runs on each reply. `key` is captured as a view, so its text
// must outlive the decoder; the callers pass string literals. One row that `from` refuses fails
// the page, and with it the whole listing.
template <class T>
internal::PageDecoder<T> decoder(std::string_view key, core::Result<T> (*from)(const json::Json&)) {
  return [key, from](std::string_view raw) -> core::Result<internal::Page<T>> {
    internal::Page<T> page;
    // A page without items tells listAll that the list has ended, so an empty reply ends the
    // listing without an error.
    if (raw.empty()) return page;
    TEVAKO_ASSIGN_OR_RETURN(auto j, json::parse(raw));
    TEVAKO_ASSIGN_OR_RETURN(auto r, json::ObjectReader::of(j));
    TEVAKO_RETURN_IF_ERROR(r.read("total", page.total));
    TEVAKO_ASSIGN_OR_RETURN(const json::Json* list, listOf(j, key));
    if (list) {
      for (const auto& row : *list) {
        TEVAKO_ASSIGN_OR_RETURN(auto item, from(row));
        page.items.push_back(std::move(item));
      }
    }
    return page;
  };
}

// A member of an object found without regard to letter case (an exact
// match first), as records are read.
const json::Value* findFold(const json::Value& obj, std::string_view key) {
  if (!obj.isObject()) return nullptr;
  // With key "data", the object {"Data":1,"data":2} gives 2. When only other spellings exist, the
  // first one met wins.
  if (const json::Value* v = obj.find(key)) return v;
  for (const auto& [k, v] : obj.asObject())
    if (core::text::equalFold(k, key)) return &v;
  return nullptr;
}

// The material page keeps each row's "data" exactly (key order, number
// literals), so it is read a second time as an order-keeping value.
core::Result<internal::Page<MaterialItem>> decodeMaterialPage(std::string_view raw) {
  internal::Page<MaterialItem> page;
  if (raw.empty()) return page;
  TEVAKO_ASSIGN_OR_RETURN(auto j, json::parse(raw));
  // `j` feeds the typed fields and `v` supplies the exact text, so that 1.50 in "data" stays 1.50.
  // Both come from the same `raw`, which is why row i of one is row i of the other.
  TEVAKO_ASSIGN_OR_RETURN(auto v, json::parseValue(raw));
  TEVAKO_ASSIGN_OR_RETURN(auto r, json::ObjectReader::of(j));
  TEVAKO_RETURN_IF_ERROR(r.read("total", page.total));
  TEVAKO_ASSIGN_OR_RETURN(const json::Json* list, listOf(j, "list"));
  if (!list) return page;
  const json::Value* rows = findFold(v, "list");
  for (size_t i = 0; i < list->size(); ++i) {
    const json::Value* data = nullptr;
    // The bounds test keeps a difference between the two readings from indexing past the end. The
    // row is then read with a null `data`, and its Data stays empty.
    if (rows && rows->isArray() && i < rows->asArray().size())
      data = findFold(rows->asArray()[i], "data");
    TEVAKO_ASSIGN_OR_RETURN(auto item, materialItemFromJson((*list)[i], data));
    page.items.push_back(std::move(item));
  }
  return page;
}

core::Result<std::string> pagePath(std::string_view uuid) {
  // An id that pathSegment refuses ends the caller here, before a request is sent. GetPage adds
  // "/detail" to the result, while saving, renaming and deleting use it as it is.
  TEVAKO_ASSIGN_OR_RETURN(std::string segment, httpx::pathSegment("页面 ID", uuid));
  return "/pages/" + segment;
}

// The file name of a material: its data's name, title or path, else its
// uuid, else "material". Data that is no such object has none.
std::string materialName(const MaterialItem& item) {
  if (!item.Data.empty()) {
    auto j = json::parse(item.Data);
    if (j.ok() && j->is_object()) {
      auto r = json::ObjectReader::of(*j);
      std::string name, title, path;
      // All three reads must succeed before one is used: if reading "path" fails, a good "name" is
      // passed over too and the uuid is taken. With an empty name and the title "Logo", the result
      // is "Logo".
      if (r.ok() && r->read("name", name).ok() && r->read("title", title).ok() &&
          r->read("path", path).ok()) {
        for (const auto* s : {&name, &title, &path})
          if (!s->empty()) return *s;
      }
    }
  }
  if (!item.UUID.empty()) return item.UUID;
  return "material";
}

// substr stops at the end of `s`, so a text shorter than the prefix compares unequal and does not
// throw.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

core::Result<std::vector<PageItem>> Client::ListAllPages(const core::Context& ctx) const {
  return internal::listAll<PageItem>(ctx, *this, "/pages", decoder<PageItem>("list", pageItemFromJson));
}

core::Result<PageDetail> Client::GetPage(const core::Context& ctx, std::string_view uuid) const {
  TEVAKO_ASSIGN_OR_RETURN(std::string page, pagePath(uuid));
  TEVAKO_ASSIGN_OR_RETURN(auto raw, DoJSON(ctx, "GET", page + "/detail"));
  return decodeReply<PageDetail>(raw, pageDetailFromJson);
}

core::Result<PageDetail> Client::CreatePage(const core::Context& ctx, std::string_view title,
                                            std::string_view path) const {
  // Starting from object() makes a call with neither title nor path still post an object, {}.
  json::OrderedJson body = json::OrderedJson::object();
  if (!title.empty()) body["title"] = std::string(title);
  if (!path.empty()) body["path"] = std::string(path);
  TEVAKO_ASSIGN_OR_RETURN(auto raw, DoJSON(ctx, "POST", "/pages", body));
  return decodeReply<PageDetail>(raw, pageDetailFromJson);
}

core::Result<PageDetail> Client::SavePage(const core::Context& ctx, std::string_view uuid,
                                          std::string_view title, std::string_view path,
                                          std::string_view content,
                                          const std::vector<std::string>& meta) const {
  json::OrderedJson body = json::OrderedJson::object();
  if (!title.empty()) body["title"] = std::string(title);
  if (!path.empty()) body["path"] = std::string(path);
  body["content"] = std::string(content);
  // Set before the loop because an empty `meta` adds nothing there, and the key must still go out
  // as an array.
  body["meta"] = json::OrderedJson::array();
  for (const auto& m : meta) body["meta"].push_back(m);
  TEVAKO_ASSIGN_OR_RETURN(std::string page, pagePath(uuid));
  TEVAKO_ASSIGN_OR_RETURN(auto raw, DoJSON(ctx, "PUT", page, body));
  return decodeReply<PageDetail>(raw, pageDetailFromJson);
}

core::Result<PageDetail> Client::RenamePage(const core::Context& ctx, std::string_view uuid,
                                            std::string_view title) const {
  json::OrderedJson body = json::OrderedJson::object();
  body["title"] = std::string(title);
  TEVAKO_ASSIGN_OR_RETURN(std::string page, pagePath(uuid));
  TEVAKO_ASSIGN_OR_RETURN(auto raw, DoJSON(ctx, "PUT", page, body));
  return decodeReply<PageDetail>(raw, pageDetailFromJson);
}

core::Status Client::DeletePage(const core::Context& ctx, std::string_view uuid) const {
  TEVAKO_ASSIGN_OR_RETURN(std::string page, pagePath(uuid));
  // The reply's bytes are dropped. Unlike DeleteDocument, a page that is already gone is reported
  // as the 404 error.
  auto raw = DoJSON(ctx, "DELETE", page);
  if (!raw.ok()) return raw.error();
  return {};
}

core::Result<std::vector<MaterialItem>> Client::ListAllMaterials(const core::Context& ctx) const {
  // Uses its own decoder, since the general one would not keep the exact text of "data".
  return internal::listAll<MaterialItem>(ctx, *this, "/materials", decodeMaterialPage);
}

core::Result<std::pair<std::string, std::string>> Client::MaterialBody(const core::Context& ctx,
                                                                       const MaterialItem& item) const {
  std::string name = materialName(item);
  if (!item.AccessURL.empty()) {
    const std::string& access = item.AccessURL;
    // Fetch puts "/api" in front again, so it is cut off here: "/api/files/7" becomes "/files/7".
    // Without the cut the request would go to "/api/api/files/7".
    std::string apiPath = startsWith(access, "/api/") ? access.substr(4) : access;
    core::Result<std::string> bytes = std::string();
    // There are three routes. A URL starting with "http" goes to readBody unchanged, which decides
    // whether the token goes along. "/static/a.png" lies outside "/api", so only Origin is put in
    // front. Anything else is an API path for Fetch.
    if (startsWith(apiPath, "http") || startsWith(access, "/static/")) {
      bytes = readBody(ctx, startsWith(access, "/") ? Origin + access : access);
    } else {
      bytes = Fetch(ctx, apiPath);
    }
    if (!bytes.ok()) return bytes.error();
    return std::pair(std::move(name), std::move(*bytes));
  }
  std::string lower = core::text::lowerAscii(name);
  // The length test comes first because size() - 5 would wrap round for a shorter name and make
  // compare throw. "logo" becomes "logo.json", while "logo.JSON" is kept as it is.
  if (lower.size() < 5 || lower.compare(lower.size() - 5, 5, ".json") != 0) name += ".json";
  // Data is empty when the row had no "data" or a null one; writing "null" keeps the file valid
  // JSON.
  std::string data = item.Data.empty() ? "null" : item.Data;
  return std::pair(std::move(name), std::move(data));
}

core::Result<std::vector<DocumentItem>> Client::ListAllDocuments(const core::Context& ctx) const {
  // Documents come under "items", unlike pages and materials, which come under "list".
  return internal::listAll<DocumentItem>(ctx, *this, "/knowledge/documents",
                                         decoder<DocumentItem>("items", documentItemFromJson));
}

core::Result<std::string> Client::DownloadDocument(const core::Context& ctx, std::string_view uuid) const {
  TEVAKO_ASSIGN_OR_RETURN(std::string doc, httpx::pathSegment("文档 ID", uuid));
  // Fetch rather than DoJSON, for the 32 MiB limit, the longer time limit and the second attempt.
  return Fetch(ctx, "/knowledge/documents/" + doc + "/download");
}

core::Status Client::DeleteDocument(const core::Context& ctx, std::string_view uuid) const {
  TEVAKO_ASSIGN_OR_RETURN(std::string doc, httpx::pathSegment("文档 ID", uuid));
  auto raw = DoJSON(ctx, "DELETE", "/knowledge/documents/" + doc);
  if (raw.ok()) return {};
  // Makes the call repeatable: if the first delete worked but its reply was lost, a second one
  // still reports success.
  if (const auto* se = httpx::asStatusError(raw.error()); se && se->Status == 404) return {};
  return raw.error();
}

core::Result<std::vector<GeoLoc>> Client::LookupGeo(const core::Context& ctx,
                                                    const std::vector<std::string>& ips) const {
  json::OrderedJson body = json::OrderedJson::object();
  // An empty `ips` still makes a request. The rows are returned in the server's order and are not
  // matched to `ips`, so a caller should pair them by their IP field.
  body["ips"] = ips;
  TEVAKO_ASSIGN_OR_RETURN(auto raw, DoJSON(ctx, "POST", "/geoip/lookup", body));
  std::vector<GeoLoc> out;
  if (raw.empty()) return out;
  TEVAKO_ASSIGN_OR_RETURN(auto j, json::parse(raw));
  TEVAKO_ASSIGN_OR_RETURN(const json::Json* list, listOf(j, "list"));
  if (!list) return out;
  for (const auto& row : *list) {
    TEVAKO_ASSIGN_OR_RETURN(auto g, geoLocFromJson(row));
    out.push_back(std::move(g));
  }
  return out;
}

core::Result<std::string> Client::StartSiteMove(const core::Context& ctx, std::string_view siteURL,
                                                const SiteMoveOptions& options) const {
  json::OrderedJson body = json::OrderedJson::object();
  body["url"] = std::string(core::text::trim(siteURL));
  body["options"] = toJson(options);
  TEVAKO_ASSIGN_OR_RETURN(auto raw, DoJSON(ctx, "POST", "/smart-import/url", body));
  std::string uuid;
  // An empty uuid is returned as success, so the caller must test for it before asking for the
  // job's status.
  if (raw.empty()) return uuid;
  TEVAKO_ASSIGN_OR_RETURN(auto j, json::parse(raw));
  TEVAKO_ASSIGN_OR_RETURN(auto r, json::ObjectReader::of(j));
  TEVAKO_RETURN_IF_ERROR(r.read("uuid", uuid));
  return uuid;
}

core::Result<SiteMoveView> Client::SiteMoveStatus(const core::Context& ctx,
                                                  std::string_view jobUUID) const {
  // The job id is one path segment like every other id, so an id holding
  // "/" or "?" cannot reach another endpoint.
  TEVAKO_ASSIGN_OR_RETURN(std::string job, httpx::pathSegment("任务 ID", jobUUID));
  TEVAKO_ASSIGN_OR_RETURN(auto raw, DoJSON(ctx, "GET", "/smart-import/" + job));
  // An empty reply counts as a finished job, so a caller that polls until Done stops. This agrees
  // with siteMoveViewFromJson, where an empty status is not a running one either.
  if (raw.empty()) {
    SiteMoveView v;
    v.Done = true;
    return v;
  }
  TEVAKO_ASSIGN_OR_RETURN(auto j, json::parse(raw));
  return siteMoveViewFromJson(j);
}

}  // namespace tevako::cms
