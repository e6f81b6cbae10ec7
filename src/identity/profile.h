// Who signed in at the identity provider, and the hints one sign-in gets.
#pragma once

#include <string>

namespace tevako::identity {

// The user as the program shows and stores them; every field trimmed when
// it is filled from claims or userinfo.
struct Profile {
  std::string Sub;
  std::string Name;
  std::string Picture;  // URL of an avatar image
  std::string Email;
  std::string Phone;

  // The first non-empty of Name, Email, Phone (trimmed), else the trimmed
  // Sub (possibly empty).
  std::string DisplayName() const;
  bool operator==(const Profile&) const = default;
};

struct LoginOpt {
  // The account last used on this machine; may be empty.
  Profile LastProfile;
  // The ID token of the last sign-in; neither sent nor shown.
  std::string IDTokenHint;

  // At least one of Name, Email, Phone and Sub of LastProfile is not blank
  // (Picture does not count).
  bool HasAccount() const;
};

// Every non-empty field of `in` replaces the field of `into`.
void mergeProfile(Profile& into, const Profile& in);

}  // namespace tevako::identity
