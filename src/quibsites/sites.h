// "sites.json": the sites the console knows locally beside the management
// service's list — sites entered by direct sign-in ("ops:" ids), their
// names, labels, management keys (sealed at rest) and claim marks. Every
// read-modify-write runs under one process-wide lock; nothing else writes
// the file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/error.h"

namespace tevako::quibsites {

struct Record {
  std::string UUID;  // the management service's id, or "ops:" + domain
  std::string Domain;  // lower case
  std::string DisplayName;
  std::string Label;
  std::string ManagementKey;  // sealed at rest
  bool OpsOnly = false;
  bool Claimed = false;
  std::string CreatedAt;  // RFC 3339 in UTC
  std::string UpdatedAt;

  bool operator==(const Record&) const = default;
};

// "ops:" + the domain trimmed and lower-cased.
std::string LocalOpsID(std::string_view domain);
// The trimmed id begins with "ops:" (letter case counts).
bool IsLocalOpsID(std::string_view id);

// The path of "sites.json" in the run folder (created when missing).
core::Result<std::string> Path();

// All records in the order they were added; none for a missing file.
core::Result<std::vector<Record>> Load();
// The first record whose id equals the trimmed `id`; found is false when
// there is none.
struct Found {
  Record record;
  bool found = false;
};
core::Result<Found> Get(std::string_view id);

// Remembers a site entered by direct sign-in. The domain is trimmed and
// lower-cased ("缺少站点域名" when blank). A record with that domain (letter
// case aside) gets `displayName` when it has none, and a new UpdatedAt;
// otherwise a new record {"ops:"+domain, domain, trimmed name, OpsOnly,
// CreatedAt = UpdatedAt = now} is appended. Returns the record as saved.
core::Result<Record> RememberOps(std::string_view domain, std::string_view displayName,
                                 const core::Clock& clock = core::systemClock());
// Drops the record with that id; the file is rewritten even when none was.
core::Status Remove(std::string_view id);
// Sets the claim mark and UpdatedAt; an unknown id changes nothing.
core::Status MarkClaimed(std::string_view id, bool claimed,
                         const core::Clock& clock = core::systemClock());
// Sets the domain (trimmed, lower case; only when given), the display name
// and the label (as given, "" clears) and UpdatedAt; an unknown id changes
// nothing.
core::Status UpdateMeta(std::string_view id, std::string_view domain, std::string_view displayName,
                        std::string_view label, const core::Clock& clock = core::systemClock());

}  // namespace tevako::quibsites
