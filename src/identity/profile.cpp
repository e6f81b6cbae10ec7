/*
 * Picks the name to show for a user and merges profiles from several sources; blank fields count
 * as missing for display, empty ones for merging.
 */
#include "identity/profile.h"

#include "core/text.h"

namespace tevako::identity {

namespace {
std::string trimmed(const std::string& s) { return std::string(core::text::trim(s)); }
}  // namespace

std::string Profile::DisplayName() const {
  for (const std::string* f : {&Name, &Email, &Phone}) {
    std::string t = trimmed(*f);
    if (!t.empty()) return t;
  }
  return trimmed(Sub);
}

bool LoginOpt::HasAccount() const {
  const Profile& p = LastProfile;
  for (const std::string* f : {&p.Name, &p.Email, &p.Phone, &p.Sub})
    if (!core::text::trim(*f).empty()) return true;
  return false;
}

// An empty incoming field cannot erase a known value, so callers set the priority by merging the
// preferred source last.
void mergeProfile(Profile& into, const Profile& in) {
  if (!in.Sub.empty()) into.Sub = in.Sub;
  if (!in.Name.empty()) into.Name = in.Name;
  if (!in.Picture.empty()) into.Picture = in.Picture;
  if (!in.Email.empty()) into.Email = in.Email;
  if (!in.Phone.empty()) into.Phone = in.Phone;
}

}  // namespace tevako::identity
