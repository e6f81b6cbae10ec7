#include "quibsites/sites.h"

#include <filesystem>
#include <mutex>

#include "core/files.h"
#include "core/json.h"
#include "core/text.h"
#include "rundir/rundir.h"
#include "session/seal.h"

namespace tevako::quibsites {

namespace json = core::json;

namespace {

// Guards every read-modify-write of "sites.json" and every Load.
std::mutex mu;

core::Result<std::string> configDir() { return rundir::Ensure(); }

std::string trimmed(std::string_view s) { return std::string(core::text::trim(s)); }

std::string now(const core::Clock& clock) { return core::formatRFC3339UTC(clock.now()); }

core::Result<Record> recordFromJson(const json::Json& j) {
  TEVAKO_ASSIGN_OR_RETURN(auto r, json::ObjectReader::of(j));
  Record rec;
  TEVAKO_RETURN_IF_ERROR(r.read("uuid", rec.UUID));
  TEVAKO_RETURN_IF_ERROR(r.read("domain", rec.Domain));
  TEVAKO_RETURN_IF_ERROR(r.read("display_name", rec.DisplayName));
  TEVAKO_RETURN_IF_ERROR(r.read("label", rec.Label));
  TEVAKO_RETURN_IF_ERROR(r.read("management_key", rec.ManagementKey));
  TEVAKO_RETURN_IF_ERROR(r.read("ops_only", rec.OpsOnly));
  TEVAKO_RETURN_IF_ERROR(r.read("claimed", rec.Claimed));
  TEVAKO_RETURN_IF_ERROR(r.read("created_at", rec.CreatedAt));
  TEVAKO_RETURN_IF_ERROR(r.read("updated_at", rec.UpdatedAt));
  return rec;
}

std::string encode(const std::vector<Record>& records) {
  json::Writer w(true);
  w.beginObject();
  w.key("sites").beginArray();
  for (const auto& r : records) {
    w.beginObject();
    w.key("uuid").string(r.UUID);
    w.key("domain").string(r.Domain);
    if (!r.DisplayName.empty()) w.key("display_name").string(r.DisplayName);
    if (!r.Label.empty()) w.key("label").string(r.Label);
    if (!r.ManagementKey.empty()) w.key("management_key").string(r.ManagementKey);
    if (r.OpsOnly) w.key("ops_only").boolean(true);
    if (r.Claimed) w.key("claimed").boolean(true);
    if (!r.CreatedAt.empty()) w.key("created_at").string(r.CreatedAt);
    if (!r.UpdatedAt.empty()) w.key("updated_at").string(r.UpdatedAt);
    w.endObject();
  }
  w.endArray();
  w.endObject();
  return w.take();
}

// Precondition: `mu` is held.
core::Result<std::vector<Record>> loadLocked() {
  TEVAKO_ASSIGN_OR_RETURN(std::string path, Path());
  std::vector<Record> records;
  auto text = core::readFile(path);
  if (!text.ok()) {
    if (text.error().is(core::kFileNotFound)) return records;
    return text.error();
  }
  auto parsed = json::parse(*text);
  if (!parsed.ok()) return parsed.error().wrap("读取 " + path + ": ");
  auto r = json::ObjectReader::of(*parsed);
  if (!r.ok()) return r.error().wrap("读取 " + path + ": ");
  const json::Json* sites = r->find("sites");
  if (sites && !sites->is_null()) {
    if (!sites->is_array())
      return core::Error(json::kErrWrongType, "读取 " + path + ": 字段 \"sites\" 应为数组");
    for (const auto& e : *sites) {
      auto rec = recordFromJson(e);
      if (!rec.ok()) return rec.error().wrap("读取 " + path + ": ");
      records.push_back(std::move(*rec));
    }
  }
  for (auto& rec : records) {
    TEVAKO_ASSIGN_OR_RETURN(rec.ManagementKey, session::UnprotectField(rec.ManagementKey));
  }
  return records;
}

// Precondition: `mu` is held.
core::Status saveLocked(std::vector<Record> records) {
  TEVAKO_ASSIGN_OR_RETURN(std::string path, Path());
  TEVAKO_RETURN_IF_ERROR(core::makeDirs(std::filesystem::path(path).parent_path()));
  for (auto& rec : records) {
    TEVAKO_ASSIGN_OR_RETURN(rec.ManagementKey, session::ProtectField(rec.ManagementKey));
  }
  return core::writeFileAtomic(path, encode(records), core::kModeSecret);
}

Record* findID(std::vector<Record>& records, const std::string& id) {
  for (auto& r : records)
    if (r.UUID == id) return &r;
  return nullptr;
}

}  // namespace

std::string LocalOpsID(std::string_view domain) { return "ops:" + core::text::lower(core::text::trim(domain)); }

bool IsLocalOpsID(std::string_view id) { return core::text::trim(id).substr(0, 4) == "ops:"; }

core::Result<std::string> Path() {
  TEVAKO_ASSIGN_OR_RETURN(std::string dir, configDir());
  return (std::filesystem::path(dir) / "sites.json").string();
}

core::Result<std::vector<Record>> Load() {
  std::lock_guard lk(mu);
  return loadLocked();
}

core::Result<Found> Get(std::string_view rawID) {
  std::string id = trimmed(rawID);
  TEVAKO_ASSIGN_OR_RETURN(auto records, Load());
  for (auto& r : records)
    if (r.UUID == id) return Found{std::move(r), true};
  return Found{};
}

core::Result<Record> RememberOps(std::string_view rawDomain, std::string_view displayName,
                                 const core::Clock& clock) {
  std::string domain = core::text::lower(core::text::trim(rawDomain));
  if (domain.empty()) return core::Error("缺少站点域名");
  std::lock_guard lk(mu);
  TEVAKO_ASSIGN_OR_RETURN(auto records, loadLocked());
  std::string t = now(clock);
  Record result;
  bool found = false;
  for (auto& r : records) {
    if (core::text::equalFold(r.Domain, domain)) {
      if (!displayName.empty() && r.DisplayName.empty()) r.DisplayName = std::string(displayName);
      r.UpdatedAt = t;
      result = r;
      found = true;
      break;
    }
  }
  if (!found) {
    Record r;
    r.UUID = LocalOpsID(domain);
    r.Domain = domain;
    r.DisplayName = trimmed(displayName);
    r.OpsOnly = true;
    r.CreatedAt = t;
    r.UpdatedAt = t;
    records.push_back(r);
    result = r;
  }
  TEVAKO_RETURN_IF_ERROR(saveLocked(std::move(records)));
  return result;
}

core::Status Remove(std::string_view rawID) {
  std::string id = trimmed(rawID);
  std::lock_guard lk(mu);
  TEVAKO_ASSIGN_OR_RETURN(auto records, loadLocked());
  std::erase_if(records, [&](const Record& r) { return r.UUID == id; });
  return saveLocked(std::move(records));
}

core::Status MarkClaimed(std::string_view rawID, bool claimed, const core::Clock& clock) {
  std::string id = trimmed(rawID);
  std::lock_guard lk(mu);
  TEVAKO_ASSIGN_OR_RETURN(auto records, loadLocked());
  Record* r = findID(records, id);
  if (!r) return {};
  r->Claimed = claimed;
  r->UpdatedAt = now(clock);
  return saveLocked(std::move(records));
}

core::Status UpdateMeta(std::string_view rawID, std::string_view domain, std::string_view displayName,
                        std::string_view label, const core::Clock& clock) {
  std::string id = trimmed(rawID);
  std::lock_guard lk(mu);
  TEVAKO_ASSIGN_OR_RETURN(auto records, loadLocked());
  Record* r = findID(records, id);
  if (!r) return {};
  if (!domain.empty()) r->Domain = core::text::lower(core::text::trim(domain));
  r->DisplayName = std::string(displayName);
  r->Label = std::string(label);
  r->UpdatedAt = now(clock);
  return saveLocked(std::move(records));
}

}  // namespace tevako::quibsites
