/*
 * Holds a fixed table of method names, each with a group label and one of two Runs values, and
 * offers it in two ways: as a whole through methodTable, or one row by name through findMethod.
 * Both hand out views of the same constant array, so nothing is copied, built at start-up or
 * locked. The code here only records the Runs value and does not act on it; whoever reads a row
 * has to apply it.
 */
#include "app/names.h"

namespace tevako::app {

namespace {

// These aliases keep the rows short. The unnamed namespace confines them to this source file, so
// such brief names cannot clash with others elsewhere.
constexpr Runs C = Runs::Caller;
constexpr Runs W = Runs::Worker;

// Rows are filled by position: name, group label, Runs value. The first two are both text, so
// swapping them would still compile, yet findMethod would no longer find the method. No name
// occurs twice; a second row with the same name would show in methodTable but never be returned by
// findMethod. The array takes its length from the rows, so a new one needs no count changed. As an
// example of the last column, MoveResource is marked W and SetResourceLock C.
constexpr MethodRow kMethods[] = {
    // application core: state, language, theme, window
    {"GetState", "application", C},
    {"SetLang", "application", C},
    {"SetTheme", "application", C},
    {"HideToTray", "application", C},
    {"ShowMain", "application", C},
    // direct sign-in to one site
    {"SubmitDomain", "site sign-in", W},
    {"SiteLogo", "site sign-in", W},
    {"LoadCaptcha", "site sign-in", W},
    {"SiteSSOStatus", "site sign-in", W},
    {"PasswordLogin", "site sign-in", W},
    {"BeginSiteSSOLogin", "site sign-in", C},
    {"Logout", "site sign-in", C},
    {"LogoutSite", "site sign-in", C},
    // identity provider
    {"BeginIdentityLogin", "identity sign-in", C},
    {"RefreshIdentityProfile", "identity sign-in", C},
    {"LogoutIdentity", "identity sign-in", C},
    // managed sites and members
    {"ListQuibSites", "managed sites", W},
    {"GetQuibSite", "managed sites", W},
    {"CreateQuibSite", "managed sites", C},
    {"UpdateQuibSite", "managed sites", W},
    {"DeleteQuibSite", "managed sites", W},
    {"ListQuibMembers", "managed sites", W},
    {"InviteQuibMember", "managed sites", W},
    {"RemoveQuibMember", "managed sites", W},
    {"TransferQuibSite", "managed sites", W},
    {"QuibIdentityProfiles", "managed sites", W},
    // model presets and managed models
    {"ModelPresets", "managed models", C},
    {"AddModel", "managed models", C},
    {"UpdateModel", "managed models", C},
    {"ManagedModels", "managed models", C},
    {"DeleteModel", "managed models", C},
    {"SetModelEnabled", "managed models", C},
    {"SetModel", "managed models", C},
    // agent model slots
    {"AgentModels", "agent model slots", C},
    {"SetAgentModel", "agent model slots", C},
    // outside programs and MCP servers
    {"AddExtTool", "outside tools", C},
    {"RemoveExtTool", "outside tools", C},
    {"ListExtTools", "outside tools", C},
    {"AddMCPServer", "outside tools", C},
    {"RemoveMCPServer", "outside tools", C},
    {"ListMCPServers", "outside tools", C},
    // loopback preview and pasted images
    {"PreviewBase", "preview", C},
    {"FindAsset", "preview", C},
    {"SavePastedImage", "preview", C},
    // self-update
    {"AppVersion", "self-update", C},
    {"CheckForUpdate", "self-update", C},
    {"ApplyUpdate", "self-update", C},
    // site entry and login upkeep
    {"SwitchAccount", "site entry", C},
    {"BeginAddLogin", "site entry", C},
    {"ConnectSiteOrigin", "site entry", W},
    {"SelectQuibSite", "site entry", W},
    // chat entry and turn gate
    {"SendChat", "chat", C},
    {"StopChat", "chat", C},
    {"ResetChatSession", "chat", C},
    {"SettleWork", "chat", C},
    // kernel hooks of the shell
    {"AnswerDelete", "chat hooks", C},
    // chat records, history and model trace
    {"ChatHistory", "chat records", C},
    {"UndoTurn", "chat records", C},
    {"ModelTracePage", "chat records", C},
    {"ModelTrace", "chat records", C},
    // time jobs
    {"ListTimeJobs", "time jobs", C},
    {"ToggleTimeJob", "time jobs", C},
    {"SettleTimeJob", "time jobs", C},
    {"DeleteTimeJob", "time jobs", C},
    {"CreateChat", "time jobs", C},
    // pull sync and site move
    {"SyncProgress", "pull sync", C},
    {"CancelSync", "pull sync", C},
    {"PullAfterMove", "pull sync", C},
    {"StartSiteMove", "pull sync", C},
    {"SiteMoveStatus", "pull sync", C},
    // resource tree, open and save with versions
    {"LocalResources", "resources", C},
    {"ResourceTree", "resources", C},
    {"OpenResource", "resources", W},
    {"CommitEdit", "resources", C},
    {"SaveResource", "resources", C},
    {"OpenVersion", "resources", C},
    {"DeleteVersion", "resources", C},
    {"CreateResourceFile", "resources", C},
    {"MakeResourceDir", "resources", C},
    {"ImportResourceFiles", "resources", C},
    // drafts and pages on the CMS
    {"DropToPages", "drafts and pages", W},
    {"ConfirmDraft", "drafts and pages", W},
    {"SetPagePath", "drafts and pages", W},
    {"SetInNav", "drafts and pages", W},
    // moves, copies, renames, deletes and locks
    {"MoveResource", "resource moves", W},
    {"CopyResource", "resource moves", W},
    {"RenameResource", "resource moves", W},
    {"DeleteResource", "resource moves", W},
    {"SetResourceLock", "resource moves", C},
    // visitor list
    {"RefreshReception", "reception list", C},
    {"ListReception", "reception list", C},
    {"ListReceptionSlice", "reception list", C},
    {"ListReceptionByUUIDs", "reception list", C},
    {"SearchReception", "reception list", C},
    {"OpenReception", "reception list", C},
    {"OpenReceptionQuiet", "reception list", C},
    // conversation actions
    {"TakeoverReception", "reception actions", W},
    {"ReleaseReception", "reception actions", W},
    {"SendReception", "reception actions", W},
    {"ReceptionTrail", "reception actions", W},
    {"SetReceptionStar", "reception actions", C},
    {"SetReceptionInvalid", "reception actions", C},
    {"SetReceptionNote", "reception actions", C},
    {"LookupGeoIP", "reception actions", C},
    // visitor translation
    {"TranslateReception", "reception translation", W},
    // unread alerts
    {"ReceptionUnreadCount", "reception alerts", C},
};

}  // namespace

// The span points at the static array, so it stays valid for the whole run and may be kept by the
// caller. Rows come in the order written above.
std::span<const MethodRow> methodTable() { return kMethods; }

// Looks through the rows from the top until the name is equal. The pointer returned leads into the
// static table: the caller must not free it, and it does not expire.
const MethodRow* findMethod(std::string_view name) {
  // The loop variable has to be a reference; with a copy, the address returned below would point
  // at a local that is gone after the return.
  for (const MethodRow& r : kMethods) {
    // The comparison is exact, with no trimming or change of case, so "getstate" or "GetState "
    // finds nothing.
    if (r.name == name) return &r;
  }
  // An unknown name gives null, so the result must be tested before it is used.
  return nullptr;
}

}  // namespace tevako::app
