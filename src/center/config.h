// The endpoints of the operator's centre: the management service's base URL
// and the identity provider's OpenID Connect settings, read from
// "center.json" on every use and never written.
#pragma once

#include <string>

#include "core/error.h"

namespace tevako::center {

struct Config {
  std::string CenterBaseURL;  // "center_base_url"
  std::string Issuer;         // "issuer"
  std::string ClientID;       // "client_id"
  std::string Scopes;         // "scopes", blank-separated
  std::string RedirectURI;    // "redirect_uri"
  std::string OfficialModel;  // "official_model"

  // Every field trimmed, trailing "/" removed from CenterBaseURL and
  // Issuer, and empty fields given their defaults (OfficialModel has none).
  Config Normalize() const;
  // The normalised CenterBaseURL is set.
  bool HasCenter() const;
  // The normalised CenterBaseURL, Issuer and ClientID are all set.
  bool Ready() const;
};

// The deployment's defaults, fixed when the program is built (may be empty).
std::string defaultCenterBaseURL();
std::string defaultIssuer();
inline constexpr const char* kDefaultClientID = "cms-quib";
inline constexpr const char* kDefaultScopes = "openid profile email phone";
inline constexpr const char* kDefaultRedirectURI = "http://127.0.0.1:8765/callback";

// Reads the first "center.json" that exists: in the working folder, then in
// the run folder, and returns it normalised. No file: the defaults. A file
// that cannot be read or is not JSON ends the search with its error (a later
// candidate is not read); the caller may go on with Config{}.Normalize().
core::Result<Config> Load();
// The path of "center.json" in the run folder (created when missing).
core::Result<std::string> Path();

}  // namespace tevako::center
