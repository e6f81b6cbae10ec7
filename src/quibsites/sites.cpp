#include "quibsites/sites.h"

#include <filesystem>
#include <mutex>

#include "core/files.h"
#include "core/json.h"
#include "core/json_fields.h"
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

// One site of "sites.json", every field in the order it is written.
constexpr json::Field<Record> kRecordFields[] = {
    {"uuid", &Record::UUID},
    {"domain", &Record::Domain},
    {"display_name", &Record::DisplayName, json::Emit::OmitEmpty},
    {"label", &Record::Label, json::Emit::OmitEmpty},
    {"management_key", &Record::ManagementKey, json::Emit::OmitEmpty},
    {"ops_only", &Record::OpsOnly, json::Emit::OmitEmpty},
    {"claimed", &Record::Claimed, json::Emit::OmitEmpty},
    {"created_at", &Record::CreatedAt, json::Emit::OmitEmpty},
    {"updated_at", &Record::UpdatedAt, json::Emit::OmitEmpty},
};

std::string encode(const std::vector<Record>& records) {
  json::Writer w(true);
  w.beginObject();
  w.key("sites");
  json::writeRecords<Record>(w, records, kRecordFields);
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
  if (auto st = json::readRecords<Record>(*r, "sites", records, kRecordFields); !st.ok()) {
    return st.error().wrap("读取 " + path + ": ");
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
