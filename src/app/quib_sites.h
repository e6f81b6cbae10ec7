// The operator's managed sites as the page sees them, and the process's
// cache of the management service's site list with the site → organisation
// pairs it has seen.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "quib/client.h"

namespace tevako::app {

// One site for the page: every field of quib::Site, plus where it is known.
struct QuibSiteView {
  std::string UUID;
  std::string Domain;
  std::string DisplayName;
  std::string Label;
  std::string OwnerSub;          // "" is written as null
  std::string OrganizationUUID;  // "" is written as null
  std::string MyRole;            // "owner", "member"; "" is written as null
  bool Initialized = false;
  std::string CmsClientUUID;  // "" is written as null
  std::string InstallKey;     // "" is written as null
  std::string Created;
  std::string Updated;  // "" is written as null
  bool HasLocalKey = false;  // the sites file holds a management key for it
  bool LocalOnly = false;    // known only on this machine
  bool OpsOnly = false;      // signed in to directly, not managed

  bool operator==(const QuibSiteView&) const = default;
};

// The view of a listed site, the three flags false.
QuibSiteView viewOfSite(const quib::Site& s);

// {"uuid","domain","display_name","label","owner_sub","organization_uuid",
// "my_role","initialized","cms_client_uuid","install_key","created",
// "updated","has_local_key","local_only","ops_only"}; the list as an array.
std::string toJson(const QuibSiteView& v);
std::string toJson(const std::vector<QuibSiteView>& list);
// The management service's records for the page, with their own keys.
core::json::Json memberJson(const quib::Member& m);
core::json::Json membersJson(const std::vector<quib::Member>& list);
core::json::Json siteJson(const quib::Site& s);
core::json::Json profilesJson(const std::vector<quib::Profile>& list);

// Whether a management session may be opened for the site: a direct
// sign-in site always; any other when its trimmed role is exactly "owner"
// or "member".
bool canEnterSite(const QuibSiteView& v);

// The last fetched site list of one identity subject, valid for 30 s, and
// the site → organisation pairs of every list fetched since the cache was
// last emptied. Every member is guarded by the cache's own lock; readers
// get copies.
class SiteListCache {
 public:
  static constexpr std::chrono::seconds kMaxAge{30};

  explicit SiteListCache(const core::Clock* clock) : clock_(clock) {}

  // Forgets the list, its subject and time, and every pair.
  void invalidate();
  // Keeps a copy of `list` for the trimmed `subject`, and merges the pairs
  // of its entries with a uuid and a non-blank organisation.
  void remember(std::string_view subject, const std::vector<QuibSiteView>& list);
  // The list kept for the same non-empty trimmed subject, fetched no more
  // than 30 s ago (exactly 30 s still counts).
  std::optional<std::vector<QuibSiteView>> cached(std::string_view subject) const;
  // The organisation of a site, "" for a blank uuid or none known.
  std::string orgOf(std::string_view siteUUID) const;
  // Adds one pair (a single-site lookup's answer).
  void rememberOrg(std::string_view siteUUID, std::string_view orgUUID);

 private:
  const core::Clock* clock_;
  mutable std::mutex mu_;
  std::optional<core::SysTime> fetched_;     // guarded by mu_
  std::string subject_;                      // guarded by mu_
  std::vector<QuibSiteView> list_;           // guarded by mu_
  std::map<std::string, std::string> orgs_;  // guarded by mu_: site uuid → organisation uuid
};

}  // namespace tevako::app
