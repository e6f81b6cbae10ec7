/*
 * Loads the center settings from the first center.json found, looking in the working directory and
 * then in the run folder, and normalizes them. Files are not merged: fields missing from the
 * chosen one take the built-in defaults, as they all do when no file exists. The query methods
 * normalize a copy themselves, so they give the same answer on raw and on loaded settings.
 */
#include "center/config.h"

#include <filesystem>
#include <vector>

#include "core/files.h"
#include "core/json.h"
#include "core/text.h"
#include "rundir/rundir.h"

#ifndef TEVAKO_CENTER_BASE_URL
// Used only when the build does not define the macro itself; the issuer below works the same way.
#define TEVAKO_CENTER_BASE_URL ""
#endif
#ifndef TEVAKO_IDENTITY_ISSUER
#define TEVAKO_IDENTITY_ISSUER ""
#endif

namespace tevako::center {

namespace {

std::string trimmed(const std::string& s) { return std::string(core::text::trim(s)); }

// "/api//" becomes "/api". A value of slashes alone becomes empty, which Normalize then treats as
// not set.
std::string withoutTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

core::Result<std::string> configDir() { return rundir::Ensure(); }

// The order is the precedence. A directory that cannot be determined is left out instead of
// failing the load, so the list may be empty.
std::vector<std::filesystem::path> candidatePaths() {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (!ec) out.push_back(cwd / "center.json");
  if (auto dir = configDir(); dir.ok()) out.push_back(std::filesystem::path(*dir) / "center.json");
  return out;
}

}  // namespace

std::string defaultCenterBaseURL() { return TEVAKO_CENTER_BASE_URL; }
std::string defaultIssuer() { return TEVAKO_IDENTITY_ISSUER; }

// Trimming comes before the defaults, so a value of blanks counts as missing. The redirect URI
// keeps its trailing slashes, and the model has no default and may stay empty.
Config Config::Normalize() const {
  Config c;
  c.CenterBaseURL = withoutTrailingSlashes(trimmed(CenterBaseURL));
  c.Issuer = withoutTrailingSlashes(trimmed(Issuer));
  c.ClientID = trimmed(ClientID);
  c.Scopes = trimmed(Scopes);
  c.RedirectURI = trimmed(RedirectURI);
  c.OfficialModel = trimmed(OfficialModel);
  if (c.CenterBaseURL.empty()) c.CenterBaseURL = defaultCenterBaseURL();
  if (c.Issuer.empty()) c.Issuer = defaultIssuer();
  if (c.ClientID.empty()) c.ClientID = kDefaultClientID;
  if (c.Scopes.empty()) c.Scopes = kDefaultScopes;
  if (c.RedirectURI.empty()) c.RedirectURI = kDefaultRedirectURI;
  return c;
}

bool Config::HasCenter() const { return !Normalize().CenterBaseURL.empty(); }

bool Config::Ready() const {
  Config c = Normalize();
  return !c.CenterBaseURL.empty() && !c.Issuer.empty() && !c.ClientID.empty();
}

core::Result<Config> Load() {
  for (const auto& path : candidatePaths()) {
    auto text = core::readFile(path);
    if (!text.ok()) {
      // Only a missing file moves on to the next candidate. Any other read error ends the load, so
      // a file that exists is not silently passed over for one of lower precedence.
      if (text.error().is(core::kFileNotFound)) continue;
      return text.error();
    }
    // The macros return from this lambda and not from Load, so every parse or field error gets the
    // file's path added in one place below.
    auto decoded = [&]() -> core::Result<Config> {
      TEVAKO_ASSIGN_OR_RETURN(auto j, core::json::parse(*text));
      TEVAKO_ASSIGN_OR_RETURN(auto r, core::json::ObjectReader::of(j));
      Config c;
      TEVAKO_RETURN_IF_ERROR(r.read("center_base_url", c.CenterBaseURL));
      TEVAKO_RETURN_IF_ERROR(r.read("issuer", c.Issuer));
      TEVAKO_RETURN_IF_ERROR(r.read("client_id", c.ClientID));
      TEVAKO_RETURN_IF_ERROR(r.read("scopes", c.Scopes));
      TEVAKO_RETURN_IF_ERROR(r.read("redirect_uri", c.RedirectURI));
      TEVAKO_RETURN_IF_ERROR(r.read("official_model", c.OfficialModel));
      return c;
    }();
    if (!decoded.ok()) return decoded.error().wrap("读取 " + path.string() + ": ");
    return decoded->Normalize();
  }
  return Config{}.Normalize();
}

// Names the run folder's file whether or not it exists, even when Load would prefer the one in the
// working directory.
core::Result<std::string> Path() {
  TEVAKO_ASSIGN_OR_RETURN(std::string dir, configDir());
  return (std::filesystem::path(dir) / "center.json").string();
}

}  // namespace tevako::center
