// The page calls of the identity sign-in and of the managed sites and
// their members.
#include "app/bind.h"

namespace tevako::app {

// Connects the page's identity and site calls to the App methods of the same names. The page's
// arguments arrive by value and go on unchanged, so checks are left to those methods. The lambdas
// hold a plain this pointer, so the App must outlive the bindings. Member, transfer and profile
// results are turned into JSON on the way out; the other calls return the method's own result.
void App::bindIdentityMethods(deskshell::Bindings& b) {
  bindMethod(b, "BeginIdentityLogin", [this] { return BeginIdentityLogin(); });
  bindMethod(b, "RefreshIdentityProfile", [this] { return RefreshIdentityProfile(); });
  bindMethod(b, "LogoutIdentity", [this] { return LogoutIdentity(); });

  bindMethod(b, "ListQuibSites", [this] { return ListQuibSites(); });
  bindMethod(b, "GetQuibSite", [this](std::string uuid) { return GetQuibSite(uuid); });
  bindMethod(b, "CreateQuibSite", [this](std::string domain, std::string name, std::string label) {
    return CreateQuibSite(domain, name, label);
  });
  bindMethod(b, "UpdateQuibSite", [this](std::string uuid, std::string name, std::string label) {
    return UpdateQuibSite(uuid, name, label);
  });
  bindMethod(b, "DeleteQuibSite", [this](std::string uuid) { return DeleteQuibSite(uuid); });
  // The return type is spelled out because the body has two kinds of return: the macro's early one
  // with the error, and the JSON value at the end. A failed call therefore never reaches
  // membersJson.
  bindMethod(b, "ListQuibMembers", [this](std::string uuid) -> core::Result<core::json::Json> {
    TEVAKO_ASSIGN_OR_RETURN(std::vector<quib::Member> list, ListQuibMembers(uuid));
    return membersJson(list);
  });
  bindMethod(b, "InviteQuibMember", [this](std::string uuid, std::string sub) -> core::Result<core::json::Json> {
    TEVAKO_ASSIGN_OR_RETURN(quib::Member m, InviteQuibMember(uuid, sub));
    return memberJson(m);
  });
  bindMethod(b, "RemoveQuibMember", [this](std::string uuid, std::string sub) { return RemoveQuibMember(uuid, sub); });
  bindMethod(b, "TransferQuibSite", [this](std::string uuid, std::string sub) -> core::Result<core::json::Json> {
    TEVAKO_ASSIGN_OR_RETURN(quib::Site s, TransferQuibSite(uuid, sub));
    return siteJson(s);
  });
  bindMethod(b, "QuibIdentityProfiles", [this](std::vector<std::string> subs) -> core::Result<core::json::Json> {
    TEVAKO_ASSIGN_OR_RETURN(std::vector<quib::Profile> list, QuibIdentityProfiles(subs));
    return profilesJson(list);
  });
}

}  // namespace tevako::app
