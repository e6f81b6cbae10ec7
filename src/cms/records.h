// The records the CMS API sends and receives, with their JSON forms.
//
// Readers follow the program's record rules (keys without regard to letter
// case, unknown keys ignored, null leaves a field as it is, a wrong type is
// an error naming the key); times are RFC 3339 texts, any other form fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"

namespace tevako::cms {

// One row of the page list.
struct PageItem {
  std::string UUID;
  std::string Title;
  std::string Path;  // the page's URL path on the site
  core::SysTime Updated{};
};

// One page with its body.
struct PageDetail {
  std::string UUID;
  std::string Title;
  std::string Path;
  std::string Content;  // the page's HTML
  std::vector<std::string> Meta;
  core::SysTime Updated{};
};

// One row of the material list.
struct MaterialItem {
  std::string UUID;
  std::string Kind;  // image, video, section, file, …
  core::SysTime Updated{};
  std::string AccessURL;
  // The material's "data" as compact JSON text, key order and number
  // literals kept; "" when the row had none.
  std::string Data;
};

// One row of the knowledge-document list.
struct DocumentItem {
  std::string UUID;
  std::string Name;
  core::SysTime Updated{};
};

// One answer of the geo lookup.
struct GeoLoc {
  std::string IP;
  std::string Country;
  std::string Province;
  std::string City;
};

// What a site move asks the server to fetch.
struct SiteMoveOptions {
  bool FetchImages = false;
  bool FetchVideos = false;
  bool FetchFiles = false;
  bool CopyDirectoryStructure = false;
  int64_t CrawlDepth = 0;
};

// The progress of a site move as the page sees it.
struct SiteMoveView {
  std::string Status;
  int64_t Progress = 0;
  std::string Error;
  std::string PersistStatus;
  std::string PersistError;
  bool Done = false;
};

// A slide captcha as the server gives it; handed to the page unchanged.
struct Slide {
  std::string ID;           // "captcha_id"
  std::string MasterImage;  // "master_image_base64"
  std::string TileImage;    // "tile_image_base64"
  int64_t ThumbX = 0;
  int64_t ThumbY = 0;
  int64_t ThumbWidth = 0;
  int64_t ThumbHeight = 0;
};

// The operator's answer to a slide captcha.
struct CaptchaPoint {
  std::string CaptchaID;
  int64_t CaptchaX = 0;
  int64_t CaptchaY = 0;
};

// Who is signed in at the site.
struct Me {
  std::string Name;
  std::vector<std::string> Perms;  // distinct permission codes, in no particular order
};

// The site's login options; handed to the page with the same keys.
struct SSOStatus {
  bool Enabled = false;
  std::string Issuer;  // left out of the JSON when empty
  bool LocalLoginEnabled = false;
  bool ProfileManagedByIdp = false;
  bool SuperAdminLocalLoginEnabled = false;
};

core::Result<Slide> slideFromJson(const core::json::Json& j);
std::string toJson(const Slide& s);
core::Result<SSOStatus> ssoStatusFromJson(const core::json::Json& j);
std::string toJson(const SSOStatus& s);
core::json::OrderedJson toJson(const CaptchaPoint& p);

core::Result<PageItem> pageItemFromJson(const core::json::Json& j);
core::Result<PageDetail> pageDetailFromJson(const core::json::Json& j);
core::Result<DocumentItem> documentItemFromJson(const core::json::Json& j);
core::Result<GeoLoc> geoLocFromJson(const core::json::Json& j);
// `data` is the row's "data" as the page text holds it (null when absent).
core::Result<MaterialItem> materialItemFromJson(const core::json::Json& j,
                                                const core::json::Value* data);

// {"fetch_images":…,"fetch_videos":…,"fetch_files":…,"copy_directory_structure":…,"crawl_depth":…}
core::json::OrderedJson toJson(const SiteMoveOptions& o);
// The page's form: {"status","progress","error","persistStatus","persistError","done"}.
std::string toJson(const SiteMoveView& v);
// Reads the server's keys ("status", "progress", "error", "persist_status",
// "persist_error") or the page's form (its key wins where both are given)
// and works out Done; any "done" given is not read.
core::Result<SiteMoveView> siteMoveViewFromJson(const core::json::Json& j);

}  // namespace tevako::cms
